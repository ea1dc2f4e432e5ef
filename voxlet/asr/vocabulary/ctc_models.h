// The Parakeet CTC model pair that keyword spotting runs beside the main
// recognizer: a mel-spectrogram front end and an audio encoder with its CTC
// head, loaded from one variant's folder together with the CTC vocabulary
// ("vocab.json": decimal token id → piece).
//
// A variant's folder sits in the package's models folder under the variant's
// repository folder name and holds "MelSpectrogram.mlmodelc",
// "AudioEncoder.mlmodelc", "vocab.json" and "tokenizer.json". Downloads and
// loads go through the model hub with its one recovery; `loadDirect` reads a
// folder without the hub.
//
// CtcModels is a value; copies share the two loaded models, whose predictions
// may run from any thread. Every operation here is a blocking call for a
// worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxlet/asr/vocabulary/custom_vocabulary.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/repo.h"

namespace voxlet {

enum class CtcModelVariant : int { ctc110m, ctc06b };

const std::vector<CtcModelVariant>& allCtcModelVariants();
std::string rawValue(CtcModelVariant variant);
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view text);
std::string displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

// Token id → vocabulary piece of the CTC model.
using CtcVocabulary = std::unordered_map<int64_t, std::string>;

struct CtcModels {
  ml::MLModelPtr melSpectrogram;
  ml::MLModelPtr encoder;
  ml::MLModelConfiguration configuration;
  CtcVocabulary vocabulary;
  CtcModelVariant variant = CtcModelVariant::ctc110m;

  // The package's models folder joined with the variant's cache folder name.
  static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
  // CPU and Neural Engine, low-precision accumulation allowed.
  static ml::MLModelConfiguration defaultConfiguration();
  // Both compiled models and "vocab.json" are present ("tokenizer.json" is not looked for).
  static bool modelsExist(const std::filesystem::path& folder);

  // Makes sure the variant's files are in `to` (default: the cache folder),
  // fetching both models one after another; `force` removes the folder first.
  // The folder is expected to end in the variant's cache folder name: the hub
  // writes into its parent joined with that name.
  static std::filesystem::path download(const std::optional<std::filesystem::path>& to, CtcModelVariant variant,
                                        bool force = false);
  // Loads both models through the hub (one recovery) and the vocabulary.
  static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
  static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& to, CtcModelVariant variant);
  // Loads straight from the folder's files, compiling a model that cannot be
  // loaded as it stands.
  static CtcModels loadDirect(const std::filesystem::path& folder, CtcModelVariant variant);

  // Reads folder/"vocab.json": decimal keys (an optional sign, 64-bit) become
  // ids; other keys are skipped; a top level that is not an object of strings
  // gives an empty vocabulary. A missing file is AsrModelsError.modelNotFound.
  static CtcVocabulary loadVocabulary(const std::filesystem::path& folder);
};

// What CustomVocabularyContext::loadWithCtcTokens hands back.
struct VocabularyWithCtcModels {
  CustomVocabularyContext vocab;
  CtcModels models;
};

}  // namespace voxlet
