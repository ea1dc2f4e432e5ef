// The Doveruv engine's models on disk and in memory.
//
// DoveruvResourceDownloader makes sure the nine compiled bundles of a variant
// ("encoder.mlmodelc" and "synthesizer_f<N>.mlmodelc" for each frame bucket)
// are in <root>/doveruv-v2-coreml/<variant> and downloads the variant's
// folder of the hub repository when any is missing.
//
// DoveruvModelStore loads the encoder when the engine initialises and each
// decoder bucket the first time an utterance needs that length, and keeps
// them until unload(). Its operations run one at a time under its own lock
// (a second caller waits for a download in progress rather than starting
// another). Blocking calls for a worker thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/doveruv/doveruv_constants.h"

namespace voxlet::tts {

struct DoveruvResourceDownloader {
  // The variant's folder under the root (the directory given, else the
  // synthesis cache's "Models"), downloaded when incomplete. Throws
  // DoveruvError (downloadFailed) when the download fails.
  static std::filesystem::path ensureModels(DoveruvVariant variant,
                                            const std::optional<std::filesystem::path>& directory,
                                            const download::ProgressHandler& progressHandler = nullptr);
};

class DoveruvModelStore final {
 public:
  DoveruvModelStore(DoveruvVariant variant, std::optional<std::filesystem::path> directory,
                    ml::MLComputeUnits computeUnits);

  // Makes sure the files are there and loads the encoder, once.
  void loadIfNeeded();
  // Throws DoveruvError (notInitialized) without a loaded encoder.
  ml::MLModelPtr encoder();
  // The decoder of the smallest bucket holding `frames`, loaded on first use.
  // Throws durationOverflow above 2048 frames, notInitialized before
  // loadIfNeeded, and the loading errors.
  std::pair<ml::MLModelPtr, int> synthesizer(int64_t frames);
  // Drops every model; the folder stays recorded.
  void unload();

 private:
  ml::MLModelPtr loadModel(const std::filesystem::path& repoDir, const std::string& fileName) const;

  std::mutex mutex_;
  AppLogger logger_{"DoveruvModelStore"};
  DoveruvVariant variant_;
  std::optional<std::filesystem::path> directory_;
  ml::MLComputeUnits computeUnits_;
  ml::MLModelPtr encoderModel_;
  std::map<int, ml::MLModelPtr> bucketModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace voxlet::tts
