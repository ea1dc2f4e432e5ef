/*
 * Turns buffered 16 kHz samples into text one window at a time. Appending only stores samples;
 * processBufferedAudio and finish call runWindows, which takes plans from the windower until none
 * is left and sends each through processWindow: mel features, encoder, decoder, then timings and
 * text. Plans count samples and frames from the start of the stream, while samples_ is trimmed
 * from the front, so samplesGlobalStart_ links the two. Models must be loaded before windows can
 * run.
 */
#include "voxlet/asr/streaming/unified/streaming_unified_asr_manager.h"

#include <algorithm>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/stream_arrays.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/asr/streaming/unified/unified_feature_providers.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedRecognizer("StreamingUnifiedAsrManager", "UnifiedStreaming", configuration, config, encoderPrecision,
                        UnifiedLoadPlan::streaming(config, encoderPrecision)),
      windower_(config) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  appendSamples(audioConverter_.resampleBuffer(buffer));
}

void StreamingUnifiedAsrManager::appendSamples(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  // Boosting needs its own copy, because trimBuffer cuts samples_ by what the windows need and not
  // by what the open segment needs.
  if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), samples.begin(), samples.end());
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
  SerialOperation op(mutex_, callbacks_);
  if (!models_.readyToStream()) throw ASRError::notInitialized();
  // Windows go first, so that rescoring sees the timings they add.
  runWindows(false);
  maybeRescoreSegment(false);
}

std::string StreamingUnifiedAsrManager::finish() {
  SerialOperation op(mutex_, callbacks_);
  if (!models_.tokenizer || !models_.readyToStream()) throw ASRError::notInitialized();
  runWindows(true);
  maybeRescoreSegment(true);
  return currentTranscriptLocked();
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
  while (true) {
    const bool finalBefore = windower_.finalFlushEmitted;
    // Trimming takes samples out of samples_ and raises samplesGlobalStart_ by the same amount, so
    // the sum stays the count received since reset.
    auto plan = windower_.nextWindow(samplesGlobalStart_ + static_cast<int64_t>(samples_.size()), isFinal);
    if (!plan) return;
    try {
      processWindow(*plan);
    } catch (...) {
      // A failed last window is planned again by the next finish().
      windower_.finalFlushEmitted = finalBefore;
      throw;
    }
    trimBuffer();
    // Hands out this window's partial before the next window changes the transcript.
    callbacks_.deliverPending();
  }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan& plan) {
  if (!models_.rnntDecoder || !models_.swiftMel || !models_.encoder) throw ASRError::notInitialized();
  const int64_t localStart = plan.startSample - samplesGlobalStart_;
  const int64_t localEnd = plan.endSample - samplesGlobalStart_;
  if (localStart < 0 || static_cast<int64_t>(samples_.size()) < localEnd)
    throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
  // The model input has a fixed size, so a shorter window is filled up with zeros at the end; the
  // real sample count goes to the extractor beside it.
  std::vector<float> window(static_cast<size_t>(config_.windowSamples()), 0.0f);
  std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, window.begin());
  const auto features = models_.swiftMel->features(window, localEnd - localStart);
  UnifiedEncoderFeatureProvider input(features.mel, features.length);
  auto output = models_.encoder->prediction(input);
  auto encoded = stream_arrays::arrayOutput(*output, "encoder");
  auto encodedLength = stream_arrays::firstInteger(*output, "encoder_length");
  if (!encoded || !encodedLength || encoded->shape().size() != 3)
    throw ASRError::processingFailed("Unified encoder failed to produce output");
  const int64_t valid = std::min(encoded->shape()[2], *encodedLength);
  // With a chunk and look-ahead of 13 frames each, a first window of 26 valid frames decodes 0 to
  // 12 and sets decodedFrames to 13. The next, from frame 0 with 39 valid, has first 13 and last
  // 26. Had the first window failed, first would still be 0 and both chunks would be decoded here.
  const int64_t first = windower_.decodedFrames - plan.startFrame;
  const int64_t last = valid - plan.rightContextFrames;
  if (first < 0 || first >= last) return;
  const auto emissions = models_.rnntDecoder->decode(*encoded, first, last, plan.startFrame);
  // Only now do these frames count as decoded: a failure above leaves them
  // for the next window to decode from its left context.
  windower_.decodedFrames = plan.startFrame + last;

  const double frameSeconds = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
  const auto& vocabulary = models_.tokenizer->vocabulary();
  for (const auto& e : emissions) {
    auto piece = vocabulary.find(e.token);
    if (piece == vocabulary.end()) continue;
    const std::string text = TokenText::replaceWordMarks(piece->second);
    const double start = frameSeconds * static_cast<double>(e.frame);
    TokenTiming timing{text, e.token, start, start + frameSeconds, e.prob};
    appendTiming(pendingTokenTimings_, timing);
    // With boosting on, the transcript is built from these timings, so transcriptCache_ is left
    // alone.
    if (vocabularyBoosting_)
      appendTiming(vocabTimings_, std::move(timing));
    else
      transcriptCache_ += text;
  }
  if (!emissions.empty() && partialCallback_) callbacks_.push(partialCallback_, currentTranscriptLocked());
}

void StreamingUnifiedAsrManager::appendTiming(std::vector<TokenTiming>& into, TokenTiming timing) const {
  // Two tokens from one frame, both 0.80 to 0.88 s, leave the earlier one ending at 0.80: no
  // length, but no overlap. The max keeps an end from falling before its own start.
  if (!into.empty() && timing.startTime < into.back().endTime)
    into.back().endTime = std::max(timing.startTime, into.back().startTime);
  into.push_back(std::move(timing));
}

void StreamingUnifiedAsrManager::trimBuffer() {
  // One window's worth before consumedSamples is kept for left context. With a window of 100 and
  // 250 consumed, keepFrom is 150, so a buffer starting at 90 loses 60 samples. Early in the
  // stream keepFrom is negative and nothing goes.
  const int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
  if (samplesGlobalStart_ < keepFrom && static_cast<int64_t>(samples_.size()) >= keepFrom - samplesGlobalStart_) {
    samples_.erase(samples_.begin(), samples_.begin() + (keepFrom - samplesGlobalStart_));
    samplesGlobalStart_ = keepFrom;
  }
}

std::string StreamingUnifiedAsrManager::currentTranscriptLocked() const {
  if (!vocabularyBoosting_) return std::string(vocabulary_text::trimmedSpacesAndTabs(transcriptCache_));
  std::string text = rescoredTranscript_;
  // Timings not yet rescored are appended, so a partial can still change when their segment is
  // committed.
  for (const auto& t : vocabTimings_) text += t.token;
  return std::string(vocabulary_text::trimmedSpacesAndTabs(text));
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  return currentTranscriptLocked();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
  std::lock_guard lock(mutex_);
  return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
  std::lock_guard lock(mutex_);
  return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}

void StreamingUnifiedAsrManager::reset() {
  SerialOperation op(mutex_, callbacks_);
  samples_.clear();
  transcriptCache_.clear();
  pendingTokenTimings_.clear();
  rescoredTranscript_.clear();
  vocabTimings_.clear();
  vocabAudio_.clear();
  // The origins return to zero together with the emptied buffers and the windower; otherwise plans
  // for the new stream would not match positions in samples_. Boosting itself stays on.
  samplesGlobalStart_ = 0;
  vocabAudioGlobalStart_ = 0;
  windower_.reset();
  if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

}  // namespace voxlet
