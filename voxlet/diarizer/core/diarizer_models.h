// DiarizerModels: the segment diarizer's model set — the powerset
// segmentation model and the WeSpeaker embedding model — found in the model
// cache or fetched from the hub repository "Voxworks/speaker-diarization-coreml"
// (cached as "speaker-diarization"), or loaded from two local compiled models.
//
// A value; the loaded models are shared read-only by its copies. The loaders
// hold no state and block: call them off the main thread. Hub, download and
// runtime errors pass through unchanged.
#pragma once

#include <filesystem>
#include <optional>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/model_names.h"

namespace voxlet {

struct DiarizerModels {
  ml::MLModelPtr segmentationModel;
  ml::MLModelPtr embeddingModel;
  // Seconds the loader spent finding, downloading and loading both models.
  double compilationDuration = 0;

  static const NameSet& requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }
  static std::filesystem::path defaultModelsDirectory();
  // Low-precision accumulation allowed; cpuAndNeuralEngine when the
  // environment has a variable named CI (any value), else all units.
  static ml::MLModelConfiguration defaultConfiguration();

  // Looks in, or downloads into, the folder "speaker-diarization" beside
  // `directory` (that is, in its parent), whatever `directory` is called; only
  // the configuration's compute units reach the loader. Throws
  // DiarizerError::modelDownloadFailed when a model is missing afterwards.
  static DiarizerModels download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                 const download::ProgressHandler& progressHandler = nullptr);
  // download with the given directory or the default one.
  static DiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                             const download::ProgressHandler& progressHandler = nullptr);
  static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                         const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                         const download::ProgressHandler& progressHandler = nullptr);
  // Two compiled model folders, loaded with the whole configuration; nothing
  // is downloaded. compilationDuration is the time of the two loads.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt);
};

}  // namespace voxlet
