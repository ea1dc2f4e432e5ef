// CampPlusModels: the two graphs of the CAM++ speaker embedder — the
// preprocessor "CamPlusPreprocessor" (waveform to features, run on the CPU
// only) and the network "CamPlusPlus" (features to embedding, CPU and GPU) —
// downloaded from the hub repository "Voxworks/campplus-coreml" into the
// package's model cache, or loaded from a folder, compiling a model package
// (".mlpackage") on the spot when no compiled bundle (".mlmodelc") is there.
//
// A value; its copies share the loaded graphs read-only. The operations are
// static, hold no state but the file system and block: call them off the
// main thread. Two downloads into one folder at once are not coordinated.
#pragma once

#include <filesystem>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

struct CampPlusModels {
  ml::MLModelPtr preprocessor;
  ml::MLModelPtr model;

  // The CAM++ folder of the model cache: the models root (Application Support
  // or its Linux counterpart, then "Voxlet/Models") followed by the folder
  // the hub download fills for the repository.
  static std::filesystem::path modelsDirectory();

  // download(force: false) then load from the folder it returns.
  static CampPlusModels downloadAndLoad(const download::ProgressHandler& progressHandler = nullptr);
  // The CAM++ folder, after fetching both graphs unless both compiled bundles
  // are already there; `force` empties the folder first (a failed removal is
  // ignored). Hub errors pass through.
  static std::filesystem::path download(bool force = false,
                                        const download::ProgressHandler& progressHandler = nullptr);
  // Both graphs of a folder. A graph with neither a compiled bundle nor a
  // package is ASRError::processingFailed "CAM++ model not found: <name>".
  static CampPlusModels load(const std::filesystem::path& folder);
  // Both compiled bundles are present (packages do not count).
  static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace voxlet
