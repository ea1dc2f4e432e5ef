/*
 * Runs the encoder ahead of need on a thread that is created at the first start. start() hands the
 * inputs over in job_, loop() takes them, calls prepare without holding the lock and publishes the
 * result or the error together with done_, and await() collects whichever it finds. mutex_ guards
 * that exchange and stop_. running_ is a plain flag of the calling side, so calls to start, await
 * and cancelAndAwait must not overlap. cancelled_ is atomic because prepare reads it with no lock
 * held.
 */
#include "voxlet/asr/nemotron/nemotron_next_chunk.h"

#include <cmath>
#include <utility>

#include "voxlet/asr/nemotron/nemotron_arrays.h"
#include "voxlet/asr/nemotron/nemotron_model_io.h"

namespace voxlet {

using NemotronModelIO::arrayOutput;
using NemotronModelIO::int32Scalar;

bool NemotronNextChunk::givesUp(const Inputs& in) {
  if (!in.nextChunkSamples || in.encoderIsStateful || in.tripleStageDisabled) return true;
  if (!in.melExtractor || !in.cacheChannel || !in.cacheTime || !in.cacheLen || !in.encoder) return true;
  if (in.vadRmsThreshold > 0) {
    const auto& next = *in.nextChunkSamples;
    // An empty chunk counts as quiet, so no mean is taken over zero samples.
    if (next.empty() || NemotronModelIO::rootMeanSquare(next) < in.vadRmsThreshold) return true;
  }
  return false;
}

std::optional<NemotronNextChunk::Result> NemotronNextChunk::prepare(const Inputs& in,
                                                                    const std::atomic<bool>& cancelled) {
  if (givesUp(in) || cancelled.load()) return std::nullopt;
  const ml::MLMultiArrayPtr mel = in.melExtractor->melSpectrogram(*in.nextChunkSamples);
  ml::MLDictionaryFeatureProvider inputs({
      {"mel", ml::MLFeatureValue::multiArray(NemotronArrays::prependMelCache(
                  in.melCache.get(), *mel, in.totalMelFrames, in.melFeatures, in.preEncodeCache))},
      {"mel_length", ml::MLFeatureValue::multiArray(int32Scalar(in.totalMelFrames))},
      {"cache_channel", ml::MLFeatureValue::multiArray(in.cacheChannel)},
      {"cache_time", ml::MLFeatureValue::multiArray(in.cacheTime)},
      {"cache_len", ml::MLFeatureValue::multiArray(in.cacheLen)},
      {"prompt_id", ml::MLFeatureValue::multiArray(int32Scalar(in.promptId))},
  });
  // The last look at the flag: once the prediction has begun, nothing here interrupts it.
  if (cancelled.load()) return std::nullopt;
  const auto output = in.encoder->prediction(inputs, ml::MLPredictionOptions{});
  Result r;
  r.encoded = arrayOutput(*output, "encoded");
  r.cacheChannel = arrayOutput(*output, "cache_channel_out");
  r.cacheTime = arrayOutput(*output, "cache_time_out");
  r.cacheLen = arrayOutput(*output, "cache_len_out");
  if (!r.encoded || !r.cacheChannel || !r.cacheTime || !r.cacheLen) return std::nullopt;
  // Read after the check because it is optional: it may be null in a result that is still
  // returned.
  r.encoderProj = arrayOutput(*output, "encoder_proj");
  r.newMelCache = NemotronArrays::extractMelCache(*mel, in.melFeatures, in.preEncodeCache);
  return r;
}

NemotronNextChunkWorker::~NemotronNextChunkWorker() {
  cancelled_.store(true);
  {
    // Setting stop_ under the lock keeps loop() from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void NemotronNextChunkWorker::start(NemotronNextChunk::Inputs inputs) {
  // One preparation at a time, whatever way the previous call left.
  cancelAndAwait();
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  // Cleared only after the previous job has ended and before the new one is visible, or the new
  // job could see the old request and give up.
  cancelled_.store(false);
  {
    std::lock_guard lock(mutex_);
    job_ = std::move(inputs);
    result_.reset();
    error_ = nullptr;
    done_ = false;
  }
  running_ = true;
  cv_.notify_all();
}

std::optional<NemotronNextChunk::Result> NemotronNextChunkWorker::await() {
  // Before the first start done_ is false, and the wait below would never end.
  if (!running_) return std::nullopt;
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return done_; });
  running_ = false;
  auto error = std::exchange(error_, nullptr);
  auto result = std::move(result_);
  // A moved-from optional still holds a value, so it has to be emptied explicitly.
  result_.reset();
  if (error) std::rethrow_exception(error);
  return result;
}

void NemotronNextChunkWorker::cancelAndAwait() {
  if (!running_) return;
  cancelled_.store(true);
  try {
    await();
  } catch (...) {
  }
}

void NemotronNextChunkWorker::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] { return stop_ || job_.has_value(); });
    // A job still queued at shutdown is taken, but the destructor has set cancelled_ by then, so
    // prepare returns at its first check.
    if (stop_ && !job_) return;
    NemotronNextChunk::Inputs inputs = std::move(*job_);
    job_.reset();
    lock.unlock();
    std::optional<NemotronNextChunk::Result> result;
    std::exception_ptr error;
    try {
      result = NemotronNextChunk::prepare(inputs, cancelled_);
    } catch (...) {
      // An exception that left the thread function would end the process, so it travels to await()
      // instead.
      error = std::current_exception();
    }
    inputs = {};  // let go of the captured arrays and models before reporting
    lock.lock();
    result_ = std::move(result);
    error_ = error;
    done_ = true;
    cv_.notify_all();
  }
}

}  // namespace voxlet
