// ParaformerModels: the four loaded Paraformer models and the vocabulary, with
// the static operations that find, download and load them.
//
// A plain value: copies share the loaded models. The static operations block
// (file and network work) and keep no state.
#pragma once

#include <filesystem>

#include "voxlet/asr/paraformer/paraformer_config.h"
#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/model_names.h"

namespace voxlet {

struct ParaformerModels {
  ml::MLModelPtr preprocessor;  // samples to feature frames
  ml::MLModelPtr encoder;       // feature frames to encoder rows
  ml::MLModelPtr cifAlphas;     // encoder rows to one firing weight per frame
  ml::MLModelPtr decoder;       // rows and acoustic embeddings to token logits
  Vocabulary vocabulary;

  // Fetches what the precision needs (with one recovery from a failed load,
  // through the model hub) and loads it.
  static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                          const download::ProgressHandler& progressHandler = nullptr);
  // Makes sure every file the precision needs is in the cache folder, which
  // it returns; with `force` the folder is removed first.
  static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                        const download::ProgressHandler& progressHandler = nullptr);
  // No required file of the precision is missing or incomplete in the folder.
  static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
  // The preprocessor on the CPU alone; encoder, alphas and decoder on the CPU
  // and Neural Engine; each compiled or from its package; then "vocab.json"
  // (an array of pieces or an object of decimal ids).
  static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);

  // The preprocessor, the precision's encoder and decoder, the alphas model and "vocab.json".
  static NameSet requiredFiles(ParaformerPrecision precision);
  static std::filesystem::path modelsRootDirectory();
  static std::filesystem::path modelFolder();
};

}  // namespace voxlet
