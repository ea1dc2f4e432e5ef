// SlidingWindowAsrSession: transcribes several live sources at once (the
// microphone and the system audio) while loading the Parakeet TDT models only
// once. It keeps one shared model set, at most one sliding-window stream per
// source, and, independently of those, at most one streaming engine of any
// named variant per source (engines load their own models).
//
// Loading and creating block while models download or load (keep them off
// the main thread); they run outside the session's state lock, one load and
// one creation of each kind at a time, so getStream(), modelsLoaded() and
// the other reads answer at once meanwhile. Streams and engines are shared
// with the caller until removed, and run on their own.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "voxlet/asr/parakeet/tdt/asr_models.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_manager.h"
#include "voxlet/asr/streaming/streaming_model_variant.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class SlidingWindowAsrSession final {
 public:
  SlidingWindowAsrSession();
  ~SlidingWindowAsrSession();
  SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
  SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

  // Downloads (when missing) and loads the version-3 int8 models, once.
  void loadModels();
  bool modelsLoaded();
  // The source's running stream, made and started when it has none (the
  // configuration of an existing stream is not changed).
  std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
  std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source);
  // Forgets the stream; it is neither cancelled nor finished.
  void removeStream(AudioSource source);
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams();

  // The source's engine with its models loaded, made by the variant's factory
  // when it has none (an existing engine is returned whatever its variant).
  std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
  std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source);
  void removeEngine(AudioSource source);

  // Cancels every stream, resets every engine, forgets them and the models.
  void cleanup();

 private:
  AppLogger logger_{"SlidingWindowSession"};
  std::mutex mutex_;        // the maps and models below, never held across a load
  std::mutex loadMutex_;    // the shared models' download and load
  std::mutex streamMutex_;  // stream creation
  std::mutex engineMutex_;  // engine creation
  std::optional<AsrModels> loadedModels_;
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace voxlet
