/*
 * Puts a model set together in a fixed order: the files are first made present under the cache
 * root, then the four models are loaded, then the auxiliary files are read and checked. The set is
 * filled locally and returned at the end, so an exception from any step leaves the caller without
 * a partial one.
 */
#include "voxlet/tts/chatterbox/chatterbox_models.h"

#include "voxlet/model_names.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Chatterbox;

}  // namespace

ChatterboxAssetLayout ChatterboxModels::layout() {
  return {Repo::chatterbox,       "chatterbox",           "Chatterbox Multilingual", "Chatterbox",
          Names::requiredModels(), Names::auxFiles(), std::nullopt};
}

ChatterboxModels::Aux ChatterboxModels::loadAux(const fs::path& repoDir) {
  auto tokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / Names::tokenizerFile);
  auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(repoDir / Names::tablesFile));
  auto voice = std::make_shared<const ChatterboxVoice>(ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile));
  ChatterboxTables::validate(*tables, *voice);
  // Takes the row count of the text embedding, so the tables must be read first; they have also
  // passed their own check by now.
  tokenizer->validate(tables->textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const download::ProgressHandler& progressHandler) {
  const auto root = directory ? *directory : ChatterboxAssets::defaultCacheRoot();
  const auto assets = layout();
  const auto repoDir = ChatterboxAssets::ensure(root, assets, progressHandler, componentLogger<"ChatterboxModels">());
  ChatterboxModels set;
  set.prefill = ChatterboxAssets::loadModel(repoDir, Names::prefillFile);
  set.decode = ChatterboxAssets::loadModel(repoDir, Names::decodeFile);
  set.flow = ChatterboxAssets::loadModel(repoDir, Names::flowFile);
  set.vocoder = ChatterboxAssets::loadModel(repoDir, Names::vocoderFile);
  // The reading is handed over as a callable so that it can run again after a re-fetch. Each run
  // builds new objects, and nothing of a failed attempt is carried over.
  auto aux = ChatterboxAssets::loadAuxWithRepair<Aux>(repoDir, assets, componentLogger<"ChatterboxModels">(),
                                                      [&] { return loadAux(repoDir); });
  set.tokenizer = std::move(aux.tokenizer);
  set.tables = std::move(aux.tables);
  set.voice = std::move(aux.voice);
  set.repoDir = repoDir;
  return set;
}

}  // namespace voxlet::tts
