/*
 * Brings the CTC mel-spectrogram and encoder models, with their token table, from disk or the
 * model hub into one CtcModels value. `downloadAndLoad` chains `download`, which makes sure the
 * folder is filled, and `load`, which fetches both models through the hub; `loadDirect` opens the
 * same file names in a folder without it. Both loading paths finish in `loadVocabulary`, so a bad
 * or missing token table fails them after the models have loaded. `loadWithCtcTokens` builds on
 * these steps to turn a vocabulary file into terms that carry CTC token ids.
 */
#include "voxlet/asr/vocabulary/ctc_models.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/asr/vocabulary/bpe_tokenizer.h"
#include "voxlet/asr/vocabulary/context_biasing_constants.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/ml/model_compiler.h"
#include "voxlet/model_names.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace fs = std::filesystem;
using download::ModelHub;

namespace {

// These names serve twice: joined to a folder they locate the files, and the two model names are
// also the keys under which `load` looks up what the hub returned.
const std::string kMelPath(ModelNames::CTC::melSpectrogramPath);
const std::string kEncoderPath(ModelNames::CTC::audioEncoderPath);
const std::string kVocabPath(ModelNames::CTC::vocabularyPath);

download::DownloadConfig downloadConfig() { return download::DownloadConfig{1800, 1048576, 120, 4}; }

// Used for log text only. The switch has no default, so compilers that check enum switches can
// report a new unit; a value outside the cases falls through to "unknown".
std::string ctcUnitsText(ml::MLComputeUnits units) {
  switch (units) {
    case ml::MLComputeUnits::cpuOnly: return "cpuOnly";
    case ml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case ml::MLComputeUnits::all: return "all";
    case ml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  return "unknown";
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<CtcModelVariant>& allCtcModelVariants() {
  static const std::vector<CtcModelVariant> all{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
  return all;
}

// A two-way choice: whatever is not `ctc110m` is named "ctc06b". `displayName` and `repo` choose
// the same way, so a third variant needs a change in all three, in the list above and in the
// parser below.
std::string rawValue(CtcModelVariant v) { return v == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b"; }

// Inverse of `rawValue`. The match is exact and case-sensitive, so "CTC110m" gives nullopt.
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view text) {
  if (text == "ctc110m") return CtcModelVariant::ctc110m;
  if (text == "ctc06b") return CtcModelVariant::ctc06b;
  return std::nullopt;
}

std::string displayName(CtcModelVariant v) {
  return v == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant v) { return v == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b; }

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
  return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant).folderName());
}

ml::MLModelConfiguration CtcModels::defaultConfiguration() {
  return ml::MLModelConfiguration{ml::MLComputeUnits::cpuAndNeuralEngine, true};
}

// Tests presence, not content. One missing file makes the whole folder count as absent, which
// sends `download` back to the hub.
bool CtcModels::modelsExist(const fs::path& folder) {
  return fs::exists(folder / kMelPath) && fs::exists(folder / kEncoderPath) && fs::exists(folder / kVocabPath);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force) {
  const fs::path folder = to ? *to : defaultCacheDirectory(variant);
  componentLogger<"CtcModels">().info("Preparing CTC models (" + displayName(variant) + ") at: " + folder.string());
  // The hub is given the parent because it adds the variant's folder name itself; passing `folder`
  // would nest one level too deep.
  const fs::path parent = folder.parent_path();
  if (force) {
    std::error_code ec;
    // `symlink_status` looks at the link itself, so a dangling link is also found and removed.
    // `remove_all` on a link deletes the link and leaves its target alone.
    if (fs::exists(fs::symlink_status(folder, ec))) {
      fs::remove_all(folder, ec);
      // Stopping here keeps a half-removed folder from being filled again as if it were fresh.
      if (ec) throw fs::filesystem_error("Cannot remove the old CTC model folder", folder, ec);
    }
  } else if (modelsExist(folder)) {
    componentLogger<"CtcModels">().info("CTC models already present at: " + folder.string());
    return folder;
  }
  for (const auto& name : {kMelPath, kEncoderPath}) {
    // Loading verifies what was fetched; the models themselves are let go at once.
    ModelHub::loadModels(repo(variant), {name}, parent, ml::MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                         downloadConfig(), nullptr);
  }
  componentLogger<"CtcModels">().info("Successfully downloaded CTC models (" + displayName(variant) + ")");
  return folder;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
  componentLogger<"CtcModels">().info("Loading CTC models (" + displayName(variant) + ") from: " + folder.string());
  const ml::MLModelConfiguration configuration = defaultConfiguration();
  const fs::path parent = folder.parent_path();
  auto models = ModelHub::loadModels(repo(variant), {kMelPath, kEncoderPath}, parent, configuration.computeUnits,
                                     std::nullopt, downloadConfig(), nullptr);
  auto mel = models.find(kMelPath);
  auto encoder = models.find(kEncoderPath);
  // Covers both a name absent from the map and an entry holding a null pointer, so the
  // dereferences below always have a model behind them.
  if (mel == models.end() || !mel->second || encoder == models.end() || !encoder->second)
    throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
  // The models come from the hub's place under `parent`, the vocabulary from `folder` itself. Both
  // refer to the same files only when `folder` ends in the variant's cache folder name.
  CtcModels out{mel->second, encoder->second, configuration, loadVocabulary(folder), variant};
  componentLogger<"CtcModels">().info("Successfully loaded CTC models (" + displayName(variant) + ") and vocabulary");
  return out;
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant) {
  // With `force` false, a complete folder costs only the presence check before loading.
  return load(download(to, variant, false), variant);
}

// `folder` may have any name here, since its files are opened by path. `variant` is only recorded
// in the result and is not compared with what the files hold.
CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
  componentLogger<"CtcModels">().info("Loading CTC models directly from: " + folder.string());
  const ml::MLModelConfiguration configuration = defaultConfiguration();
  auto loadOne = [&](const std::string& file, const std::string& name) -> ml::MLModelPtr {
    const fs::path path = folder / file;
    // This throw sits outside the try block, so a missing file is reported as such and does not
    // lead to a compilation attempt.
    if (!fs::exists(path)) throw AsrModelsError::modelNotFound(name, path);
    try {
      auto model = ml::MLModel::load(path, configuration);
      componentLogger<"CtcModels">().info("Loaded " + name + " directly from: " + path.string());
      // Returning from inside the try block means compilation is reached only when the direct load
      // threw; an exception from the compilation itself goes to the caller.
      return model;
    } catch (const std::exception&) {
      componentLogger<"CtcModels">().info("Direct load failed, attempting compilation...");
    }
    // The compiled copy goes again once loaded: nothing of it stays in the temporary folder.
    return ml::loadModelPackage(path, configuration);
  };
  ml::MLModelPtr mel = loadOne(kMelPath, std::string(ModelNames::CTC::melSpectrogram));
  ml::MLModelPtr encoder = loadOne(kEncoderPath, std::string(ModelNames::CTC::audioEncoder));
  componentLogger<"CtcModels">().info("CTC models loaded with computeUnits: " +
                                      ctcUnitsText(configuration.computeUnits));
  CtcVocabulary vocabulary = loadVocabulary(folder);
  componentLogger<"CtcModels">().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                                      " vocab tokens)");
  return CtcModels{mel, encoder, configuration, std::move(vocabulary), variant};
}

CtcVocabulary CtcModels::loadVocabulary(const fs::path& folder) {
  const fs::path file = folder / kVocabPath;
  if (!fs::exists(file)) throw AsrModelsError::modelNotFound(kVocabPath, file);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw AsrModelsError::loadingFailed("Cannot read " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(ss.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() + " is not valid JSON: " + e.what());
  }
  CtcVocabulary vocabulary;
  // All values are checked before any is stored, since one non-string value empties the whole
  // result: {"0":"a","1":2} gives no entries, while {"0":"a","x":"b"} gives one. An empty
  // vocabulary is logged with a count of 0 and does not throw.
  bool allStrings = doc.is_object();
  if (allStrings)
    for (const auto& [key, value] : doc.items()) allStrings = allStrings && value.is_string();
  if (allStrings) {
    // The JSON object iterates in sorted key order, so if two keys parse to the same id, the later
    // one in that order wins.
    for (const auto& [key, value] : doc.items())
      if (auto id = ContextBiasingConstants::parseInt(key)) vocabulary[*id] = value.get<std::string>();
  }
  componentLogger<"CtcModels">().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) +
                                      " tokens from " + file.string());
  return vocabulary;
}

// The download comes first because the tokenizer is read from the same default folder. The
// vocabulary file is opened only after the models have loaded, so an error in it surfaces late.
VocabularyWithCtcModels CustomVocabularyContext::loadWithCtcTokens(const std::string& path, CtcModelVariant variant) {
  const fs::path folder = CtcModels::download(std::nullopt, variant, false);
  CtcModels models = CtcModels::load(folder, variant);
  CustomVocabularyContext vocab = loadVocabularyFile(fs::path(path));
  auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
  std::vector<CustomVocabularyTerm> terms;
  for (const auto& term : vocab.terms) {
    auto ids = tokenizer->encode(term.text);
    // A term without tokens gives the spotter nothing to align, so it is dropped here.
    if (ids.empty()) continue;
    // The nullopt fills the `tokenIds` place: ids of that kind from the file are discarded, and
    // any `ctcTokenIds` in the file are replaced by the tokenizer's. Text, weight, aliases and
    // similarity carry over.
    terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
  }
  vocab.terms = std::move(terms);
  return VocabularyWithCtcModels{std::move(vocab), std::move(models)};
}

}  // namespace voxlet
