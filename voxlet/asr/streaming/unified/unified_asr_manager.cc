/*
 * Decodes a recording window by window into tokens stamped with recording-wide frames, merges them
 * and joins them into text. Both transcribeLocked and transcribeWithTimings take that path:
 * decodedTokens runs transcribeWindow at each start the layout gives, textOf builds the text, and
 * a configured session may rescore it. The models, the decoder state and the append buffer are
 * shared, so the private steps expect the caller to hold the lock. The streaming calls collect
 * samples and send them down the same path in finish.
 */
#include "voxlet/asr/streaming/unified/unified_asr_manager.h"

#include <algorithm>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/stream_arrays.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/asr/streaming/unified/unified_feature_providers.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"
#include "voxlet/shared/audio_sample_source.h"

namespace voxlet {

namespace {

Vocabulary asVocabulary(const std::unordered_map<int64_t, std::string>& map) {
  Vocabulary v;
  v.reserve(map.size());
  // The tokenizer's ids are 64-bit while the merge vocabulary is keyed by int. Ids outside that
  // range are skipped, because narrowing could make them collide with other tokens.
  for (const auto& [id, piece] : map)
    if (id >= INT32_MIN && id <= INT32_MAX) v.emplace(static_cast<int>(id), piece);
  return v;
}

}  // namespace

std::vector<int64_t> UnifiedBatchLayout::chunkStarts(int64_t totalSamples) const {
  if (totalSamples < 1) return {};
  std::vector<int64_t> starts{0};
  const int64_t stride = strideSamples();
  // A frame longer than 15 s makes the window, and with it the stride, zero. The loop below would
  // then never advance.
  if (stride < 1) return starts;
  // A later window is made only if it reaches past the overlap. With a stride of 207360 and an
  // overlap of 32000, a recording of 239360 samples gets one window, and one of 240000 gets a
  // second at 207360.
  for (int64_t s = stride; s < totalSamples; s += stride)
    if (s + overlapSamples() < totalSamples) starts.push_back(s);
  return starts;
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<ml::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : UnifiedRecognizer("UnifiedAsrManager", "UnifiedOffline", configuration, config, encoderPrecision,
                        UnifiedLoadPlan::offline(config, encoderPrecision)),
      layout_{config} {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config) {
  // Built before the lock is taken, so a failure keeps the previous session and a running
  // transcription is not held up by the building.
  auto session = makeBoostingSession(vocabulary, ctcModels, config);
  SerialOperation op(mutex_, callbacks_);
  vocabularyBoosting_ = std::move(session);
  logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

std::vector<DecodedToken> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples, int64_t chunkStart,
                                                              int64_t chunkEnd) {
  if (!models_.swiftMel || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
  // The model input is a full 15 s, 240000 samples by default, though the layout's window is
  // 239360. The rest stays zero, and count tells the front end how much is real audio.
  std::vector<float> window(static_cast<size_t>(config_.sampleRate * 15), 0.0f);
  const int64_t count = std::min<int64_t>(chunkEnd - chunkStart, static_cast<int64_t>(window.size()));
  std::copy_n(samples.begin() + chunkStart, count, window.begin());
  const auto features = models_.swiftMel->features(window, count);
  UnifiedEncoderFeatureProvider input(features.mel, features.length);
  auto output = models_.encoder->prediction(input);
  auto encoded = stream_arrays::arrayOutput(*output, "encoder");
  auto encodedLength = stream_arrays::firstInteger(*output, "encoder_length");
  if (!encoded || !encodedLength || encoded->shape().size() != 3)
    throw ASRError::processingFailed("Unified encoder failed to produce output");
  // Each window is decoded from a fresh state; otherwise the previous window's last tokens would
  // influence the overlap, which is decoded a second time.
  models_.rnntDecoder->reset();
  // The smaller of the tensor's time axis and the reported length, so decoding neither enters the
  // padding nor runs past the tensor.
  const int64_t valid = std::min(encoded->shape()[2], *encodedLength);
  // Passes the window's start as a frame number, so that tokens of different windows share one
  // time line: the second default window starts at frame 207360 / 1280 = 162. The division is
  // exact because the stride is made of whole frames.
  const auto emissions = models_.rnntDecoder->decode(*encoded, 0, valid, chunkStart / config_.frameSamples);
  std::vector<DecodedToken> tokens;
  tokens.reserve(emissions.size());
  for (const auto& e : emissions) tokens.push_back({e.token, e.frame, e.prob, 0});
  return tokens;
}

std::vector<DecodedToken> UnifiedAsrManager::decodedTokens(const std::vector<float>& samples) {
  const auto total = static_cast<int64_t>(samples.size());
  // The processor only merges here and never reads audio: it is not given a copy of the recording.
  ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), total,
                           AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  const Vocabulary vocabulary = asVocabulary(models_.tokenizer->vocabulary());
  const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
  const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
  std::vector<DecodedToken> merged;
  for (int64_t start : layout_.chunkStarts(total)) {
    const int64_t end = std::min(total, start + layout_.windowSamples());
    auto window = transcribeWindow(samples, start, end);
    // While nothing has been decoded yet, for instance after silent windows, the new tokens are
    // taken as they are and there is no seam to merge.
    merged = merged.empty() ? std::move(window) : processor.mergeChunks(merged, window, spliceSafe, caseVariants);
  }
  // The sort has to be stable: one frame can emit several tokens, and swapping them would scramble
  // the pieces of a word.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
  return processor.collapseSeamWordDuplicates(merged, vocabulary);
}

std::string UnifiedAsrManager::textOf(const std::vector<DecodedToken>& merged) const {
  std::string joined;
  const auto& vocabulary = models_.tokenizer->vocabulary();
  for (const auto& t : merged)
    if (auto it = vocabulary.find(t.token); it != vocabulary.end()) joined += it->second;
  return std::string(vocabulary_text::trimmedSpacesAndTabs(TokenText::replaceWordMarks(joined)));
}

std::vector<TokenTiming> UnifiedAsrManager::tokenTimings(const std::vector<DecodedToken>& merged,
                                                         double secondsPerFrame,
                                                         const std::unordered_map<int64_t, std::string>& vocabulary,
                                                         std::optional<double> clipDuration) {
  std::vector<TokenTiming> timings;
  for (const auto& t : merged) {
    auto it = vocabulary.find(t.token);
    if (it == vocabulary.end()) continue;
    // A token lasts one frame: at 0.08 s per frame, frame 10 gives 0.80 to 0.88 s.
    const double start = secondsPerFrame * static_cast<double>(t.timestamp);
    // Two tokens on one frame would overlap, so the earlier one is cut back to the later start.
    // The max keeps its end from falling before its own start if the tokens are out of order.
    if (!timings.empty() && timings.back().endTime > start)
      timings.back().endTime = std::max(start, timings.back().startTime);
    timings.push_back({TokenText::replaceWordMarks(it->second), t.token, start, start + secondsPerFrame, t.confidence});
  }
  if (clipDuration && !timings.empty() && *clipDuration < timings.back().endTime)
    timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
  return timings;
}

// Returns the decoded text unchanged when no session is configured or the rescorer gives no
// output.
std::string UnifiedAsrManager::rescoreIfConfigured(const std::string& text, const std::vector<DecodedToken>& merged,
                                                   const std::vector<float>& samples) const {
  if (!vocabularyBoosting_ || !models_.tokenizer) return text;
  const double rate = static_cast<double>(config_.sampleRate);
  const auto timings =
      tokenTimings(merged, static_cast<double>(config_.frameSamples) / rate, models_.tokenizer->vocabulary(),
                   static_cast<double>(samples.size()) / rate);
  auto output = vocabularyBoosting_->rescore(text, timings, samples);
  return output ? output->text : text;
}

std::string UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples) {
  // Checked first because the steps below dereference the tokenizer. The other models are checked
  // per window, so an empty recording, which has no windows, does not reach that check.
  if (!models_.tokenizer) throw ASRError::notInitialized();
  const auto merged = decodedTokens(samples);
  return rescoreIfConfigured(textOf(merged), merged, samples);
}

// Leaves bufferedSamples_ and lastTranscript_ alone, so it can be called between appendAudio and
// finish.
std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
  SerialOperation op(mutex_, callbacks_);
  return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(const AudioPCMBuffer& buffer) {
  return transcribe(audioConverter_.resampleBuffer(buffer));
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(
    const std::vector<float>& samples) {
  SerialOperation op(mutex_, callbacks_);
  if (!models_.tokenizer) throw ASRError::notInitialized();
  const auto merged = decodedTokens(samples);
  const double rate = static_cast<double>(config_.sampleRate);
  auto timings = tokenTimings(merged, static_cast<double>(config_.frameSamples) / rate,
                              models_.tokenizer->vocabulary(), static_cast<double>(samples.size()) / rate);
  const std::string text = textOf(merged);
  return {rescoreIfConfigured(text, merged, samples), std::move(timings)};
}

void UnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  std::lock_guard lock(mutex_);
  bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

std::string UnifiedAsrManager::finish() {
  SerialOperation op(mutex_, callbacks_);
  // Must come before the buffer is cleared: if it throws, the samples are still there for another
  // attempt.
  std::string text = transcribeLocked(bufferedSamples_);
  bufferedSamples_.clear();
  lastTranscript_ = text;
  if (partialCallback_) callbacks_.push(partialCallback_, text);
  return text;
}

// Keeps the loaded models and the vocabulary session; only the stream's own state goes.
void UnifiedAsrManager::reset() {
  SerialOperation op(mutex_, callbacks_);
  bufferedSamples_.clear();
  lastTranscript_.clear();
  if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

// The text changes only in finish and reset, so while new audio is being appended this still
// returns the previous result.
std::string UnifiedAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  return lastTranscript_;
}

}  // namespace voxlet
