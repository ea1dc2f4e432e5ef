// The recognizer's transcription entry points and windowed transcription.
#include <cmath>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/parakeet/tdt/chunk_processor.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/audio_file.h"
#include "voxlet/shared/audio_source_factory.h"

namespace voxlet {

namespace {

constexpr int64_t kTranscriptionWindow = 240000;

}  // namespace

// Transcribes under the lock, opening a progress session only for audio longer than one window.
// The session is finished or failed on every path, so a listener is not left waiting.
// transcribeWithState takes the same mutex again on this thread, so mutex_ has to be recursive.
ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
  std::lock_guard lock(mutex_);
  const bool longAudio = static_cast<int64_t>(samples.size()) > kTranscriptionWindow;
  if (longAudio) progressEmitter_->ensureSession();
  try {
    ASRResult r = transcribeWithState(samples, decoderState, language);
    if (longAudio) progressEmitter_->finishSession();
    return r;
  } catch (...) {
    if (longAudio) progressEmitter_->failSession(std::current_exception());
    throw;
  }
}

ASRResult AsrManager::transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
  return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language);
}

// Chooses between memory and disk from an estimated length, before any resampling. At a target
// rate of 16,000, a 48 kHz file of 480,000 frames is estimated at about 160,000 samples. Only an
// estimate above the threshold, with streaming enabled, goes to disk.
ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
  if (config_.streamingEnabled) {
    AudioFile audio(file);
    const double rate = audio.processingFormat().sampleRate;
    const double estimate =
        std::ceil(static_cast<double>(config_.sampleRate) / rate * static_cast<double>(audio.length()));
    if (estimate > static_cast<double>(config_.streamingThreshold))
      return transcribeDiskBacked(file, decoderState, language);
  }
  return transcribe(audioConverter_.resampleAudioFile(file, logger_), decoderState, language);
}

// Feeds the chunk processor from a disk-backed source, which is cleaned up on success, on failure
// and when the audio is too short. The caller's decoder state is neither read nor changed.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState&,
                                           std::optional<Language> language) {
  std::lock_guard lock(mutex_);
  if (!isAvailable()) throw ASRError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  AudioSourceFactory factory;
  auto made = factory.makeDiskBackedSource(file, static_cast<int>(config_.sampleRate));
  auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
  const int64_t n = source->sampleCount();
  // The minimum is 0.3 s, or 4800 samples at 16,000 Hz. It is checked before a session opens, so
  // short audio leaves progress alone.
  if (n < static_cast<int64_t>(static_cast<double>(config_.sampleRate) * 0.3)) {
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  const bool longAudio = n > kTranscriptionWindow;
  if (longAudio) progressEmitter_->ensureSession();
  try {
    ChunkProcessor processor(source, n, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    ASRResult r = processor.process(*this, start, progressHandler(), language);
    source->cleanup();
    if (longAudio) progressEmitter_->finishSession();
    return r;
  } catch (...) {
    source->cleanup();
    if (longAudio) progressEmitter_->failSession(std::current_exception());
    throw;
  }
}

// Sends audio longer than a window to the chunk processor and decodes the rest as one padded
// window. decoderState takes part only in the single-window case.
ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language) {
  std::lock_guard lock(mutex_);
  if (!isAvailable()) throw ASRError::notInitialized();
  const int64_t n = static_cast<int64_t>(samples.size());
  if (n < static_cast<int64_t>(static_cast<double>(config_.sampleRate) * 0.3)) throw ASRError::invalidAudioData();
  const auto start = std::chrono::steady_clock::now();
  if (n > kTranscriptionWindow) {
    auto source = std::make_shared<ArrayAudioSampleSource>(samples);
    ChunkProcessor processor(source, n, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    return processor.process(*this, start, progressHandler(), language);
  }
  std::vector<float> padded = samples;
  const int64_t aligned = (n + ASRConstants::samplesPerEncoderFrame - 1) / ASRConstants::samplesPerEncoderFrame *
                          ASRConstants::samplesPerEncoderFrame;
  int64_t length = n;
  // The declared length grows to the next whole frame if that still fits the window: 100,000
  // samples become 101,120, while 239,361 stay as they are because 240,640 would not fit.
  if (aligned > n && aligned <= kTranscriptionWindow) {
    padded.resize(static_cast<size_t>(aligned), 0.0f);
    length = aligned;
  }
  // The buffer is always filled to the full window; originalLength is what separates audio from
  // padding.
  padded.resize(kTranscriptionWindow, 0.0f);
  InferenceRequest request;
  request.originalLength = length;
  request.isLastChunk = true;
  request.language = language;
  auto result = executeMLInferenceWithTimings(padded, request, decoderState);
  // Passes the unpadded count n, so the reported duration covers only the caller's audio.
  return assembleResult(result.hypothesis, n, start);
}

// Turns a hypothesis into the result; processingTime runs from the given start, so resampling done
// before it is not included.
ASRResult AsrManager::assembleResult(const TdtHypothesis& h, int64_t sampleCount,
                                     std::chrono::steady_clock::time_point start) const {
  ASRResult r;
  r.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.text = convertTokensToText(h.ySequence);
  r.tokenTimings = createTokenTimings(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
  // Text made only of whitespace counts as empty too, and this lowers the confidence to its floor
  // even when tokens were decoded.
  const bool empty = r.text.find_first_not_of(" \t\n\r") == std::string::npos;
  r.confidence = calculateConfidence(static_cast<int64_t>(h.ySequence.size()), empty, h.tokenConfidences);
  r.duration = static_cast<double>(sampleCount) / static_cast<double>(config_.sampleRate);
  return r;
}

}  // namespace voxlet
