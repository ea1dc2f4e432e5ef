// FsmnVadModels: the FSMN voice activity detector's two loaded models, a
// preprocessor ("FsmnVadPreprocessor": 16 kHz samples to 400 features per
// 10 ms frame) and a scorer ("FsmnVad": features to per-frame class scores),
// with the static operations that find or download them in the package's
// model cache and load them.
//
// A plain value: copies share the two loaded models. The operations block
// (file and network work) and keep no state between calls.
#pragma once

#include <filesystem>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

struct FsmnVadModels {
  ml::MLModelPtr preprocessor;
  ml::MLModelPtr scorer;

  // The repository's folder under the models root (the application-data
  // folder's "Voxlet/Models"). Without `force`, a folder that holds both
  // compiled models is returned as it is, without touching the network;
  // otherwise (after removing the folder, with `force`) the repository is
  // downloaded into it. Throws what the download throws.
  static std::filesystem::path download(bool force = false,
                                        const download::ProgressHandler& progressHandler = nullptr);
  // Loads the preprocessor (CPU only) and then the scorer (CPU and Neural
  // Engine) from a folder, each from "<Name>.mlmodelc" or, failing that,
  // compiled from "<Name>.mlpackage". A model that is in neither form throws
  // ASRError::processingFailed("FSMN-VAD model not found: <Name>").
  static FsmnVadModels load(const std::filesystem::path& folder);
  static FsmnVadModels downloadAndLoad(const download::ProgressHandler& progressHandler = nullptr);
  // Both compiled models are present in the folder.
  static bool modelsExist(const std::filesystem::path& folder);

  static std::filesystem::path modelsRootDirectory();
  static std::filesystem::path modelFolder();
};

}  // namespace voxlet
