// The multilingual recognizer's state and settings: construction, language,
// prompt and forced prefix, statistics, and the state resets.
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"

#include <limits>
#include <utility>

#include "voxlet/asr/nemotron/nemotron_model_io.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/ml_model_configuration_utils.h"

namespace voxlet {

namespace {

}  // namespace

// Keeps the recognizer's settings and per-stream state behind one mutex and, when asked, primes
// the decoder with a language. Plain getters and setters take the mutex for a moment, while
// setLanguage() and setForcedPrefix() run as serial operations because they may run a prediction
// and replace decoder state. Both lead to applyForcedPrefixIfNeeded(), which, like the other
// private helpers here, takes no lock and relies on its caller. A new recognizer starts with the
// blank as last token and the configuration's default prompt.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<ml::MLModelConfiguration> configuration)
    : mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine))) {
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<int32_t>(config_.defaultPromptId);
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// Returns a copy made under the lock, so a later load cannot change the value the caller holds.
NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
  std::lock_guard lock(mutex_);
  return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
  std::lock_guard lock(mutex_);
  appendTerminalPunctuation_ = on;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// A failed seeding is logged and not thrown; the new prompt and language stay in force.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& code) {
  SerialOperation op(mutex_, partials_);
  int64_t id = config_.promptId(code);
  // Configured ids are 64-bit but the encoder input is 32-bit. Plain narrowing would silently pick
  // another prompt: 4294967397 would become 101.
  if (!std::in_range<int32_t>(id)) {
    logger_.warning("Prompt id " + std::to_string(id) + " does not fit the encoder's prompt input; using the default");
    id = config_.defaultPromptId;
  }
  currentPromptId_ = static_cast<int32_t>(id);
  // The code is stored even when its id fell back to the default, so the forced prefix can still
  // look up the language's tag.
  currentLanguageCode_ = code;
  logger_.info("Prompt id set to " + std::to_string(id) + " for language " + code.value_or("auto"));
  if (useForcedPrefix_) {
    try {
      applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
      logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
  }
}

// Turning the prefix off only clears the flag: decoder state and last token from an earlier seed
// stay as they are.
void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
  SerialOperation op(mutex_, partials_);
  useForcedPrefix_ = enabled;
  logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
  if (enabled) {
    try {
      applyForcedPrefixIfNeeded();
    } catch (const std::exception& e) {
      logger_.error(std::string("Forced prefix seeding failed: ") + e.what());
    }
  }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
  std::lock_guard lock(mutex_);
  return useForcedPrefix_;
}

// Leaves the language code alone, so a forced prefix still follows the last setLanguage() call.
// The range check needs no lock because it reads only the argument.
void StreamingNemotronMultilingualAsrManager::setPromptId(int64_t id) {
  if (!std::in_range<int32_t>(id))
    throw std::out_of_range("Prompt id " + std::to_string(id) + " is outside the 32-bit range");
  std::lock_guard lock(mutex_);
  currentPromptId_ = static_cast<int32_t>(id);
}

int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
  std::lock_guard lock(mutex_);
  return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
  std::lock_guard lock(mutex_);
  return firstDetectedLanguage_;
}

StreamingNemotronMultilingualAsrManager::Statistics StreamingNemotronMultilingualAsrManager::statistics() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

// The first language recorded wins; later tags are ignored until the field is cleared.
void StreamingNemotronMultilingualAsrManager::recordDetectedLanguage(const std::string& code) {
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
  resetStatesForRescue();
  resetRescueState();
}

// Forgets any open span and its audio. Of the statistics, only the two span counters restart here;
// times, chunk counts and speculative counts are left alone.
void StreamingNemotronMultilingualAsrManager::resetRescueState() {
  rescueFrameCursor_ = 0;
  rescueSpanStartFrame_ = 0;
  rescueSpanLastSpeechFrame_ = 0;
  rescueSpanSpeechWindows_ = 0;
  rescueSpanPreRollFrames_ = 0;
  rescueSilentWindowRun_ = 0;
  stats_.detectedBlankSpanCount = 0;
  stats_.blankRescueCount = 0;
  rescueSpanOpen_ = false;
  rescueSpanOverflowed_ = false;
  inBlankRescue_ = false;
  rescueSpanAudio_.clear();
  rescuePreRollTail_.clear();
}

// Runs the prediction network once on the language's tag token, starting from the current states.
// It needs the separate decoder model even if a fused one is loaded, and returns quietly when
// that, the tokenizer, the language or a state is absent.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
  if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
  const std::optional<int64_t> tag = tokenizer_->langTagTokenId(*currentLanguageCode_);
  if (!tag) {
    logger_.info("Forced prefix: no lang-tag token for " + *currentLanguageCode_ + "; skipping seed");
    return;
  }
  // The throw happens before any state changes, and both setters above catch and log it.
  if (!std::in_range<int32_t>(*tag))
    throw ASRError::processingFailed("Language tag id does not fit the decoder's token input");
  auto token = ml::MLMultiArray::make({1, 1}, ml::MLMultiArrayDataType::int32);
  token->data<int32_t>()[0] = static_cast<int32_t>(*tag);
  auto length = ml::MLMultiArray::make({1}, ml::MLMultiArrayDataType::int32);
  length->data<int32_t>()[0] = 1;
  ml::MLDictionaryFeatureProvider inputs({{"token", ml::MLFeatureValue::multiArray(token)},
                                          {"token_length", ml::MLFeatureValue::multiArray(length)},
                                          {"h_in", ml::MLFeatureValue::multiArray(hState_)},
                                          {"c_in", ml::MLFeatureValue::multiArray(cState_)}});
  const auto output = decoder_->prediction(inputs, ml::MLPredictionOptions{});
  auto h = NemotronModelIO::arrayOutput(*output, "h_out");
  auto c = NemotronModelIO::arrayOutput(*output, "c_out");
  // Both outputs are checked before either is stored, so the two states and the last token change
  // together or not at all.
  if (!h || !c) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return;
  }
  hState_ = h;
  cState_ = c;
  lastToken_ = static_cast<int32_t>(*tag);
  // A seeded language counts as the detected one unless one was already recorded, so
  // recordDetectedLanguage() will not replace it afterwards.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = currentLanguageCode_;
  logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " +
               *currentLanguageCode_);
}

// Any fused model is enough by itself, but the bare decoder and joint count only as a pair. The
// batched joint is no path of its own.
bool StreamingNemotronMultilingualAsrManager::decodePathLoaded() const {
  return decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
}

// The models alone do not prove readiness, since a failed load can leave some in place; loaded_
// must be set too. Code that already holds the mutex has to call this and not isReady(), which
// would lock the non-recursive mutex again.
bool StreamingNemotronMultilingualAsrManager::readyLocked() const {
  return loaded_ && melExtractor_ && encoder_ && decodePathLoaded();
}

bool StreamingNemotronMultilingualAsrManager::isReady() const {
  std::lock_guard lock(mutex_);
  return readyLocked();
}

}  // namespace voxlet
