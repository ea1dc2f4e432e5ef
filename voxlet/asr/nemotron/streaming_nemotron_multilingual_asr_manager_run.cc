// The streaming run of the multilingual recognizer: audio in, fixed chunks to
// the pipeline (each with the following chunk when it is already buffered, so
// that it can be prepared ahead), the final text at finish, reset and cleanup.
#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/string_utils.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace {

// Erasing the front of the buffer moves all the audio behind it, so consumed samples are left to
// pile up for a while first.
constexpr size_t kCompactAfterChunks = 16;

}  // namespace

void StreamingNemotronMultilingualAsrManager::requireReady() const {
  if (!readyLocked()) throw ASRError::notInitialized();
}

// Only stores the audio: there is no readiness check and no decoding, so the samples wait for the
// next process or finish.
void StreamingNemotronMultilingualAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  SerialOperation op(mutex_, partials_);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const AudioPCMBuffer& buffer) {
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  return process(samples);
}

// The returned string is always empty. Text comes through the partial callback,
// getPartialTranscript or finish, and samples short of a full chunk stay buffered for the next
// call.
std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
  SerialOperation op(mutex_, partials_);
  requireReady();
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  runBufferedChunks();
  return "";
}

// A threshold of zero would make every window loud, silence included, so it counts as off. The
// inBlankRescue_ test keeps a rescue from starting another one.
bool StreamingNemotronMultilingualAsrManager::rescueActive(const NemotronMultilingualSettings& settings) const {
  return settings.blankRescueEnabled && settings.rescueRmsThreshold > 0 && !inBlankRescue_;
}

// The caller must make sure that a full chunk is buffered at the offset.
void StreamingNemotronMultilingualAsrManager::runOneChunk(size_t offset, bool withNext) {
  const size_t chunkSamples = static_cast<size_t>(config_.chunkSamples());
  const std::span<const float> chunk(audioBuffer_.data() + offset, chunkSamples);
  std::optional<std::span<const float>> next;
  // The following chunk is passed only when it is complete, which takes two chunks from the offset
  // on.
  if (withNext && audioBuffer_.size() - offset >= 2 * chunkSamples)
    next = std::span<const float>(audioBuffer_.data() + offset + chunkSamples, chunkSamples);
  const bool track = rescueActive(NemotronMultilingualSettings::process());
  const int64_t chunkStartFrame = rescueFrameCursor_;
  processChunk(chunk, next);
  // The chunk is decoded: whatever the span tracking does next, a retry must
  // not decode it again.
  audioBufferOffset_ = offset + chunkSamples;
  if (track) {
    rescueFrameCursor_ += static_cast<int64_t>(chunkSamples) / ASRConstants::samplesPerEncoderFrame;
    // The chunk still points into audioBuffer_, so the buffer must not be changed until this
    // returns. Compaction therefore waits for runBufferedChunks.
    updateRescueSpans(chunk, chunkStartFrame);
  }
}

void StreamingNemotronMultilingualAsrManager::runBufferedChunks() {
  const int64_t chunkSamples = config_.chunkSamples();
  // With a chunk size of zero the loop condition below would hold forever.
  if (chunkSamples <= 0) throw ASRError::processingFailed("The model set's chunk holds no samples");
  const auto c = static_cast<size_t>(chunkSamples);
  // runOneChunk moves audioBufferOffset_ forward, and that ends the loop. The offset must never
  // pass the buffer's size, or the unsigned subtraction would wrap round.
  while (audioBuffer_.size() - audioBufferOffset_ >= c) {
    runOneChunk(audioBufferOffset_, true);
    // The test is strict, so starting from offset 0 the erase comes after the 17th chunk. It is
    // done between chunks, when no span points into the buffer.
    if (audioBufferOffset_ > kCompactAfterChunks * c) {
      audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
      audioBufferOffset_ = 0;
    }
    // Partials go out after each chunk, so a long buffer passed in one call still gives progress.
    partials_.deliverPending();
  }
}

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().first; }

// Ends an utterance: drains the audio, closes an open span, decodes the text and clears the token
// lists. The model states, processedChunks_ and the detected language are not cleared here; reset
// does that before an unrelated stream.
std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
  SerialOperation op(mutex_, partials_);
  if (!tokenizer_) throw ASRError::notInitialized();
  requireReady();
  // Every complete chunk first, then the rest padded to one chunk, so that no
  // sample the caller gave goes untranscribed.
  runBufferedChunks();
  const size_t remaining = audioBuffer_.size() - audioBufferOffset_;
  if (remaining > 0) {
    // Less than a chunk is left at this point, so the resize only adds zeros. With chunks of 17920
    // and 5000 samples left, 12920 are added.
    audioBuffer_.resize(audioBufferOffset_ + static_cast<size_t>(config_.chunkSamples()), 0.0f);
    runOneChunk(audioBufferOffset_, false);
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
  }
  const NemotronMultilingualSettings settings = NemotronMultilingualSettings::process();
  // Audio that ends while still loud never brings the two silent windows that close a span, so it
  // is closed by hand. This must come before the decode below for rescued tokens to reach the
  // final text.
  if (settings.blankRescueEnabled && settings.rescueRmsThreshold > 0 && rescueSpanOpen_) closeSpanAndMaybeRescue();

  const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
  // The first language found is kept, so a later tag does not replace it.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
  // These copies must be taken before the lists are cleared, as lastDecodeStats and the return
  // value use them. The token count includes language tags.
  lastFinishTokenCount_ = static_cast<int64_t>(accumulatedTokenIds_.size());
  lastFinishDetectedLanguage_ = firstDetectedLanguage_;
  lastFinishProcessedChunks_ = processedChunks_;
  lastFinishTokenTimings_ = accumulatedTokenTimings_;
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  if (vocabularyBias_) vocabularyBias_->resetMatchState();
  std::string text = decoded.text;
  if (appendTerminalPunctuation_) text = tidyTerminalPunctuation(text, lastFinishDetectedLanguage_);
  return {text, lastFinishTokenTimings_};
}

// Leaves the tokens in place, so it can be called repeatedly during a stream. It is not const
// because it may record the detected language.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
  std::lock_guard lock(mutex_);
  if (!tokenizer_) return "";
  NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
  if (!firstDetectedLanguage_ && decoded.detectedLanguage) firstDetectedLanguage_ = decoded.detectedLanguage;
  return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

// Reports what the last finish recorded, not the progress of the running stream.
StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
  std::lock_guard lock(mutex_);
  return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

void StreamingNemotronMultilingualAsrManager::reset() {
  SerialOperation op(mutex_, partials_);
  resetLocked();
}

// Expects the caller to hold the lock, as reset and cleanup do.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  lastFinishTokenTimings_.clear();
  processedChunks_ = 0;
  absoluteFrameBase_ = 0;
  audioBufferOffset_ = 0;
  firstDetectedLanguage_.reset();
  if (vocabularyBias_) vocabularyBias_->resetMatchState();
  // Failures are logged and not passed on, so that cleanup still goes on to release the models.
  try {
    resetStates();
  } catch (const std::exception& e) {
    logger_.error(std::string("Failed to reset states: ") + e.what());
  }
  // The prefix seeds the new states, so it must follow resetStates, which would wipe it.
  if (useForcedPrefix_) {
    try {
      applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
      logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
  }
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
  SerialOperation op(mutex_, partials_);
  // Comes before the releases because resetting creates new caches and states, which are then
  // dropped along with the models.
  resetLocked();
  melExtractor_.reset();
  prefetchMelExtractor_.reset();
  encoder_.reset();
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  decoderJointArgmax_.reset();
  decoderJointNoEncProj_.reset();
  jointNoEncProjBatched_.reset();
  tokenizer_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  encoderState_.reset();
  // After this, finish throws notInitialized and getPartialTranscript returns an empty string, as
  // the tokenizer is gone too.
  loaded_ = false;
  logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// Trims the text, capitalizes its first character and adds a closing mark if it has none, so "
// hola mundo " becomes "Hola mundo."
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                             const std::optional<std::string>& language) {
  const std::vector<char32_t> s = NemotronText::scalars(text);
  size_t begin = 0, end = s.size();
  while (begin < end && NemotronText::isWhitespace(s[begin])) ++begin;
  while (end > begin && NemotronText::isWhitespace(s[end - 1])) --end;
  // Text that is empty or all whitespace goes back unchanged; below this point there is at least
  // one character for front() and back().
  if (begin == end) return text;
  // Split into whole characters, not bytes, so that an accented first letter or a multi-byte final
  // mark is handled as one unit.
  const std::vector<std::string> characters = StringUtils::characters(NemotronText::utf8(s, begin, end));
  std::string result = vocabulary_text::uppercased(characters.front());
  for (size_t i = 1; i < characters.size(); ++i) result += characters[i];
  static const char* const kTerminalMarks[] = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
  for (const char* mark : kTerminalMarks)
    if (characters.back() == mark) return result;
  // A prefix test, so "zh-CN" counts as well as "zh". Without a known language the plain full stop
  // is used.
  const bool cjk = language && (language->rfind("zh", 0) == 0 || language->rfind("ja", 0) == 0);
  return result + (cjk ? "\u3002" : ".");
}

}  // namespace voxlet
