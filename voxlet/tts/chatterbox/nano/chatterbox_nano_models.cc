/*
 * Builds the Nano model set in one pass: the layout for the requested capacity names the files to
 * fetch, the four models are opened from the resulting folder, and the tokenizer, tables and voice
 * are read and checked against each other. Because the widths are proved here, the synthesizer can
 * copy rows of hiddenSize floats and derive prompt frames from the token count. Only the flow and
 * vocoder files differ by capacity; the prefill, decode and auxiliary files serve both.
 */
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_models.h"

#include "voxlet/model_names.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"

namespace voxlet::tts {
namespace {

namespace fs = std::filesystem;
using C = ChatterboxNanoConstants;
namespace Names = ModelNames::ChatterboxNano;

}  // namespace

// Both capacities share the repository and names; the last field tells them apart, "extended" for
// one and nullopt for the other.
ChatterboxAssetLayout ChatterboxNanoModels::layout(ChatterboxNanoOutputCapacity capacity) {
  return {Repo::chatterboxNano,
          "chatterbox-nano",
          "Chatterbox Nano",
          "Chatterbox Nano",
          Names::requiredModels(capacity),
          Names::auxFiles(),
          capacity == ChatterboxNanoOutputCapacity::extended ? std::optional<std::string>("extended") : std::nullopt};
}

ChatterboxNanoModels::Aux ChatterboxNanoModels::loadAux(const fs::path& repoDir) {
  auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
      repoDir / Names::vocabFile, repoDir / Names::mergesFile, repoDir / Names::addedTokensFile);
  const ChatterboxTensorFile file(repoDir / Names::tablesFile);
  auto tables = std::make_shared<ChatterboxTables::Nano>();
  tables->textEmb = file.table("text_emb");
  tables->speechEmb = file.table("speech_emb");
  auto voice = std::make_shared<const ChatterboxVoice>(ChatterboxTables::loadVoice(repoDir / Names::defaultVoiceFile));
  const auto& t = *tables;
  // Widths must match exactly, since each lookup copies hiddenSize floats. Row counts may exceed
  // the vocabulary but not fall short of it, because token ids index the rows directly.
  if (t.textEmb.cols != C::hiddenSize || t.speechEmb.cols != C::hiddenSize || t.textEmb.rows < C::textVocabSize ||
      t.speechEmb.rows < C::outputVocabSize) {
    throw ChatterboxError::malformedAsset("tables dimensions mismatch");
  }
  const auto& v = *voice;
  // The prompt carries two mel frames per speech token, so 250 tokens need exactly 500 rows of 80
  // values. The cap of 1000 rows therefore also limits the prompt to 500 tokens.
  if (v.condEmb.cols != C::hiddenSize || v.promptFeat.cols != 80 || v.promptFeat.rows > 1000 ||
      v.promptFeat.rows != 2 * static_cast<int64_t>(v.promptTokens.size()) || v.embedding.size() != 192) {
    throw ChatterboxError::malformedAsset("voice dimensions mismatch");
  }
  // Uses the rows really loaded, so each id that passes has a row in textEmb when the prompt is
  // built.
  tokenizer->validate(t.textEmb.rows);
  return {std::move(tokenizer), std::move(tables), std::move(voice)};
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const download::ProgressHandler& progressHandler) {
  const auto root = directory ? *directory : ChatterboxAssets::defaultCacheRoot();
  const auto assets = layout(capacity);
  const auto repoDir =
      ChatterboxAssets::ensure(root, assets, progressHandler, componentLogger<"ChatterboxNanoModels">());
  const bool standard = capacity == ChatterboxNanoOutputCapacity::standard;
  ChatterboxNanoModels set;
  set.prefill = ChatterboxAssets::loadModel(repoDir, Names::prefillFile);
  set.decode = ChatterboxAssets::loadModel(repoDir, Names::decodeFile);
  set.flow = ChatterboxAssets::loadModel(repoDir, standard ? Names::flowFile : Names::flowFileExtended);
  set.vocoder = ChatterboxAssets::loadModel(repoDir, standard ? Names::vocoderFile : Names::vocoderFileExtended);
  set.capacity = capacity;
  // loadAux returns a complete Aux or throws, so a failed attempt leaves nothing half-filled in
  // the set and the lambda can simply run again after a repair.
  auto aux = ChatterboxAssets::loadAuxWithRepair<Aux>(repoDir, assets, componentLogger<"ChatterboxNanoModels">(),
                                                      [&] { return loadAux(repoDir); });
  set.tokenizer = std::move(aux.tokenizer);
  set.tables = std::move(aux.tables);
  set.voice = std::move(aux.voice);
  set.repoDir = repoDir;
  return set;
}

}  // namespace voxlet::tts
