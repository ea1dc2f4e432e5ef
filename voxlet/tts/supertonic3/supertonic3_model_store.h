// Supertonic3ModelStore: the Supertonic3 model set of one manager. It makes
// sure the repository files are on disk (Supertonic3ResourceDownloader),
// reads "tts.json", and loads the text encoder, duration predictor, vocoder
// and the chosen vector estimator with compute units picked per model. The
// bucketed (Neural Engine) vector estimator loads each of its 128, 256 and
// 512-frame models the first time a latent needs it, and keeps it.
//
// Operations run one at a time under the store's lock, so a synthesizer's
// request for a bucket waits behind a load in progress. Blocking calls for a
// worker thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/supertonic3/supertonic3_config.h"

namespace voxlet::tts {

class Supertonic3ModelStore final {
 public:
  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, ml::MLComputeUnits computeUnits,
                        Supertonic3VectorEstimator vectorEstimator);

  // Downloads what is missing, reads "tts.json" (absent, unreadable, damaged
  // or partial: the defaults, with a warning; a value out of its bounds:
  // configLoadFailed) and loads every model but the
  // buckets. Returns at once when the text encoder is loaded. Throws the
  // downloader's errors, configLoadFailed, modelFileNotFound, corruptedModel.
  void loadIfNeeded();

  // Throw notInitialized when not loaded.
  ml::MLModelPtr textEncoder();
  ml::MLModelPtr durationPredictor();
  ml::MLModelPtr vocoder();
  // The model for a latent of `latentLength` frames and the length it expects
  // (the length itself for a dynamic model, else the smallest bucket holding
  // it). Throws notInitialized, inferenceFailed (beyond 512 frames with the
  // bucketed choice) and the loading errors.
  std::pair<ml::MLModelPtr, int64_t> vectorEstimator(int64_t latentLength);
  std::filesystem::path repoDir();
  std::filesystem::path unicodeIndexerURL();
  // Drops the models; the folder and configuration stay.
  void unload();
  Supertonic3Config config();

  // The compute units each model is loaded with.
  static ml::MLComputeUnits vectorEstimatorUnits(Supertonic3VectorEstimator choice, ml::MLComputeUnits storeUnits);
  static ml::MLComputeUnits bucketUnits(ml::MLComputeUnits storeUnits);

 private:
  ml::MLModelPtr loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                           ml::MLComputeUnits units) const;

  std::mutex mutex_;
  AppLogger logger_{"Supertonic3ModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const ml::MLComputeUnits computeUnits_;
  const Supertonic3VectorEstimator veOption_;
  std::optional<std::filesystem::path> repoDirectory_;
  ml::MLModelPtr textEncoderModel_, durationPredictorModel_, vocoderModel_, vectorEstimatorModel_;
  std::map<int64_t, ml::MLModelPtr> bucketModels_;
  Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace voxlet::tts
