// StyleTTS2ModelStore: the StyleTTS2 engine's models. loadIfNeeded makes sure
// the eight default bundles are on disk and loads them all, each with its own
// compute units; the BERT and diffusion-sampler models for 64, 128 and 256
// tokens are fetched and loaded the first time a sequence needs them, and
// kept until unload.
//
// Downloads and loads run outside the store's state lock, one at a time per
// kind (the default set, the buckets): a bucket request waits behind a bucket
// download in progress, while the model getters answer at once. An unload()
// that returns while a download or load is under way stands: the default set
// is then not kept, and a bucket goes to its caller only. Shared by the
// manager and the synthesis pipeline. Blocking calls for a worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/single_flight.h"

namespace voxlet::tts {

class StyleTTS2ModelStore final {
 public:
  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, ml::MLComputeUnits computeUnits);

  // Downloads what is missing and loads the eight default models; returns at
  // once when the text encoder is loaded. Throws the downloader's errors,
  // modelFileNotFound and corruptedModel.
  void loadIfNeeded();

  // Each throws notInitialized when its model is not loaded.
  ml::MLModelPtr textEncoder();
  ml::MLModelPtr bert();
  ml::MLModelPtr refEncoder();
  ml::MLModelPtr fusedDiffusionSampler();
  ml::MLModelPtr durationPredictor();
  ml::MLModelPtr fusedF0nHarSource();
  ml::MLModelPtr decoderPre();
  ml::MLModelPtr decoderUpsample();

  // The base model up to 57 tokens, else the smallest bucket's (fetched and
  // loaded on first use). Throws notInitialized, noBucketAvailable above 256
  // and the download and load errors.
  ml::MLModelPtr bertModel(int64_t tokenCount);
  ml::MLModelPtr samplerModel(int64_t tokenCount);
  // The smallest of 64, 128, 256 holding the count; noBucketAvailable above.
  static int resolveBucket(int64_t tokenCount);
  std::filesystem::path repoDir();
  // Drops every model; the folder stays known.
  void unload();

  // The compute units a bundle loads with for a store's choice.
  static ml::MLComputeUnits unitsFor(const std::string& bundle, ml::MLComputeUnits storeUnits);

 private:
  ml::MLModelPtr load(const std::filesystem::path& repoDirectory, const std::string& bundle) const;
  ml::MLModelPtr bucketModel(int64_t tokenCount, ml::MLModelPtr& base, std::map<int, ml::MLModelPtr>& buckets,
                             const char* bundlePrefix);

  std::mutex mutex_;        // the models and folder below, never held across a download
  std::mutex loadMutex_;    // the default set's download and load
  SingleFlight<int> bucketDownloads_;  // one download per bucket
  AppLogger logger_{"StyleTTS2ModelStore"};
  ml::MLModelPtr textEncoder_, bert_, refEncoder_, sampler_, durationPredictor_, f0nHar_, decoderPre_,
      decoderUpsample_;
  std::map<int, ml::MLModelPtr> bucketBert_, bucketSampler_;
  std::optional<std::filesystem::path> repoDirectory_;
  uint64_t generation_ = 0;  // advanced by every unload()
  const std::optional<std::filesystem::path> directory_;
  const ml::MLComputeUnits computeUnits_;
};

}  // namespace voxlet::tts
