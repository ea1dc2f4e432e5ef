// The next-chunk preparation of the multilingual Nemotron pipeline: while one
// chunk is decoded, the following chunk's mel and encoder output are computed
// on a worker thread, so that the next call can decode at once.
//
// NemotronNextChunk::prepare is a pure function of values captured when it is
// started: it reads no field of the recognizer, uses its own mel extractor
// (never the one the decode uses) and fresh prediction options, and never runs
// a stateful encoder. NemotronNextChunkWorker owns one thread that runs one
// preparation at a time; its owner always waits for the job before it lets go
// of the inputs, so the job may read the owner's buffers through spans.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "voxlet/asr/nemotron/nemotron_mel_extractor.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

struct NemotronNextChunk {
  struct Inputs {
    std::optional<std::span<const float>> nextChunkSamples;
    bool encoderIsStateful = false;
    ml::MLMultiArrayPtr cacheChannel, cacheTime, cacheLen;
    std::optional<NemotronMelExtractor> melExtractor;
    ml::MLMultiArrayPtr melCache;
    int32_t promptId = 0;
    int64_t totalMelFrames = 0, melFeatures = 0, preEncodeCache = 0;
    ml::MLModelPtr encoder;
    // The voice-activity gate's threshold (0: no gate).
    float vadRmsThreshold = 0;
    bool tripleStageDisabled = false;
  };

  struct Result {
    ml::MLMultiArrayPtr encoded, encoderProj, cacheChannel, cacheTime, cacheLen, newMelCache;
  };

  // Whether a preparation with these inputs would give up before any work.
  static bool givesUp(const Inputs& in);
  // Nothing when it gives up (no next chunk, a stateful encoder, switched off,
  // missing caches or extractor, a quiet next chunk under the gate, or encoder
  // outputs without the encoded frames or a cache); throws the errors of the
  // mel, the mel carry-over and the prediction. `cancelled` stops it before
  // the encoder runs.
  static std::optional<Result> prepare(const Inputs& in, const std::atomic<bool>& cancelled);
};

class NemotronNextChunkWorker {
 public:
  NemotronNextChunkWorker() = default;
  ~NemotronNextChunkWorker();
  NemotronNextChunkWorker(const NemotronNextChunkWorker&) = delete;
  NemotronNextChunkWorker& operator=(const NemotronNextChunkWorker&) = delete;

  // Starts a preparation; the previous one must have been awaited.
  void start(NemotronNextChunk::Inputs inputs);
  // Waits for the running preparation and returns its result, or rethrows its
  // error. Without a running preparation it returns nothing.
  std::optional<NemotronNextChunk::Result> await();
  // Asks the running preparation to stop, waits for it and drops its outcome.
  void cancelAndAwait();
  bool running() const { return running_; }

 private:
  void loop();

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<NemotronNextChunk::Inputs> job_;
  std::optional<NemotronNextChunk::Result> result_;
  std::exception_ptr error_;
  bool done_ = false;
  bool stop_ = false;
  bool running_ = false;
  std::atomic<bool> cancelled_{false};
};

}  // namespace voxlet
