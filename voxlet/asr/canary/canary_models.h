// CanaryModels: one loaded Canary bundle (preprocessor, encoder, decoder,
// projection and vocabulary) and the static operations that find it in the
// package's model cache, download it from the model hub and load it.
//
// A plain value: copies share the loaded models and tokenizer. The static
// operations block (file and network work) and keep no state between calls;
// two downloads of the same bundle at once are not coordinated here.
#pragma once

#include <filesystem>
#include <memory>

#include "voxlet/asr/canary/canary_config.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

struct CanaryModels {
  ml::MLModelPtr preprocessor;
  ml::MLModelPtr encoder;
  ml::MLModelPtr decoder;
  ml::MLModelPtr projection;
  std::shared_ptr<const Tokenizer> tokenizer;

  // download(precision, false) then load from the folder it returns.
  static CanaryModels downloadAndLoad(CanaryPrecision precision,
                                      const download::ProgressHandler& progressHandler = nullptr);
  // Makes sure the precision's bundle is in the bundle folder and returns the
  // folder. Without `force` a complete folder is returned at once, without the
  // network; with it the folder is removed first (a failure to remove is
  // ignored). Hub errors pass through unchanged.
  static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                        const download::ProgressHandler& progressHandler = nullptr);
  // Loads "Preprocessor" (CPU only), the precision's encoder and decoder (see
  // canaryEncoderDecoderComputeUnits) and "Projection" (CPU and Neural Engine),
  // each compiled or from its package, then "vocab.json". A model in neither
  // form throws ASRError::processingFailed("Canary model not found: <Name>").
  static CanaryModels load(const std::filesystem::path& directory, CanaryPrecision precision);
  // Every file the precision needs exists in the folder (as file or folder).
  static bool modelsExist(const std::filesystem::path& directory, CanaryPrecision precision);

  // The package's models folder, and the bundle folder inside it: the cache
  // folder the model hub gives the Canary repository.
  static std::filesystem::path modelsRootDirectory();
  static std::filesystem::path bundleDirectory();
};

}  // namespace voxlet
