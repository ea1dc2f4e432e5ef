// One window of the sliding-window recognizer: transcription with the carried
// decoder state, the seam with the history, vocabulary rescoring,
// confirmation, transcript assembly and the update to listeners.
#include <charconv>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_manager.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {

// The shortest text that reads back as the same single-precision number.
std::string shortestFloat(float value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

bool blankText(const std::string& text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

}  // namespace

void SlidingWindowAsrManager::processWindows(bool flushing) {
  while (true) {
    std::optional<SlidingWindowSchedule::Window> window;
    std::vector<float> samples;
    uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      window = flushing ? schedule_.nextFlushWindow() : schedule_.nextWindow();
      if (!window) return;
      samples = schedule_.samples(*window);
      generation = generation_;
    }
    processWindow(samples, window->startSample, window->isLastChunk, generation);
    // A reset meanwhile started a new schedule: the old window is not in it.
    std::lock_guard lock(mutex_);
    if (generation == generation_) schedule_.advance(*window);
  }
}

// What a window reads of the manager before the recognizer runs.
struct SlidingWindowAsrManager::WindowInput {
  std::shared_ptr<AsrManager> recognizer;
  std::vector<int64_t> shownTokens, shownTimestamps;
  TdtDecoderState state;
};

// What a window added to the transcript, before vocabulary rescoring.
struct SlidingWindowAsrManager::WindowText {
  std::string raw;
  std::vector<TokenTiming> timings;
  float confidence = 0;
  double contextSeconds = 0;
  std::shared_ptr<const VocabularyBoostingSession> boosting;
};

// The window's text after vocabulary rescoring.
struct SlidingWindowAsrManager::RenderedText {
  std::string text;
  std::optional<std::vector<std::string>> detectedTerms, appliedTerms;
  std::vector<SlidingWindowTranscript::Replacement> applied;
};

// The manager's lock is taken to read what the window needs and to write what
// it found, never across the recognizer or the rescoring, so transcript reads
// and reset() do not wait for a window. A window whose audio a reset() threw
// away meanwhile leaves no trace.
void SlidingWindowAsrManager::processWindow(const std::vector<float>& samples, int64_t windowStartSample,
                                            bool isLastChunk, uint64_t generation) {
  const auto started = std::chrono::steady_clock::now();
  auto input = readWindowInput(generation);
  if (!input) return;
  AsrManager::ChunkResult result;
  try {
    result = input->recognizer->transcribeChunk(samples, input->state, input->shownTokens, input->shownTimestamps,
                                                windowStartSample / 1280, isLastChunk, config_.language);
  } catch (const std::exception& error) {
    recordWindowFailure(error, generation);
    return;
  }
  auto text = mergeWindow(*input, result, windowStartSample, generation, started);
  if (!text) return;
  const auto rendered = rescoreWindow(*text, samples);
  const bool shouldConfirm = text->contextSeconds >= config_.minContextForConfirmation &&
                             static_cast<double>(text->confidence) >= config_.confirmationThreshold;
  if (!updateTranscript(*text, rendered, shouldConfirm, generation)) return;

  std::shared_ptr<UpdateChannel<SlidingWindowTranscriptionUpdate>> channel;
  {
    std::lock_guard lock(sink_->mutex);
    channel = sink_->channel;
  }
  if (channel)
    channel->yield({rendered.text, shouldConfirm, text->confidence, std::chrono::system_clock::now(), result.tokens,
                    text->timings, rendered.detectedTerms, rendered.appliedTerms});
}

std::optional<SlidingWindowAsrManager::WindowInput> SlidingWindowAsrManager::readWindowInput(uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return std::nullopt;
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    return std::nullopt;
  }
  if (!asrManager_ || cancelled_) return std::nullopt;
  // The recognizer reads only the end of the history at a seam.
  const auto& history = transcript_.tokens();
  const auto historySize = static_cast<int64_t>(history.size());
  const int64_t shownFrom = std::max<int64_t>(0, historySize - historyTokensShown);
  // The recognizer works on a copy: the carried state changes only when the
  // window succeeds.
  return WindowInput{asrManager_,
                     {history.begin() + shownFrom, history.end()},
                     {transcript_.timestamps().begin() + shownFrom, transcript_.timestamps().end()},
                     TdtDecoderState::copyOf(*decoderState_)};
}

void SlidingWindowAsrManager::recordWindowFailure(const std::exception& error, uint64_t generation) {
  if (cancelled_) return;
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  ++failedWindowCount_;
  const auto wrapped = SlidingWindowAsrError::modelProcessingFailed(error);
  lastWindowError_ = wrapped;
  logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                "): " + wrapped.what());
  attemptErrorRecovery(wrapped);
}

// Joins the window to the history at the seam and keeps the decoder state it
// ended in.
std::optional<SlidingWindowAsrManager::WindowText> SlidingWindowAsrManager::mergeWindow(
    WindowInput& input, AsrManager::ChunkResult& result, int64_t windowStartSample, uint64_t generation,
    std::chrono::steady_clock::time_point started) {
  auto& recognizer = *input.recognizer;
  std::vector<int64_t>& tokens = result.tokens;
  std::vector<int64_t>& timestamps = result.timestamps;
  std::vector<float>& confidences = result.confidences;
  std::lock_guard lock(mutex_);
  if (generation != generation_) return std::nullopt;
  decoderState_ = std::move(input.state);
  const auto seam = transcript_.planSeam(result.droppedPreviousTokens, static_cast<int64_t>(input.shownTokens.size()));
  if (seam.removeFromHistory > 0) {
    const auto removed = transcript_.removeTrailingTokens(seam.removeFromHistory);
    const std::string removedText = recognizer.convertTokensToText(removed);
    if (!removedText.empty()) transcript_.takeBack(removedText);
  } else if (seam.skipLeadingWord && !tokens.empty()) {
    // The word the seam would replace is confirmed already: keep it and
    // leave out the window's own copy of it.
    std::vector<std::string> pieces;
    for (int64_t id : tokens) {
      auto it = recognizer.vocabulary.find(static_cast<int>(id));
      pieces.push_back(it == recognizer.vocabulary.end() ? std::string() : it->second);
    }
    SlidingWindowTranscript::dropLeadingWord(pieces, tokens, timestamps, confidences);
  }
  const auto global = SlidingWindowTranscript::applyGlobalFrameOffset(timestamps, windowStartSample);
  const double processingTime = secondsSince(started);

  WindowText text;
  text.raw = recognizer.convertTokensToText(tokens);
  text.timings = recognizer.createTokenTimings(tokens, global, confidences, {});
  text.confidence =
      recognizer.calculateConfidence(static_cast<int64_t>(tokens.size()), blankText(text.raw), confidences);
  transcript_.appendTokens(tokens, global);
  ++processedChunks_;
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text.raw +
                "', time: " + formatNumber("%.3f", processingTime) + "s)");
  text.contextSeconds = static_cast<double>(schedule_.receivedSamples()) / 16000.0;
  text.boosting = vocabularyBoosting_;
  return text;
}

SlidingWindowAsrManager::RenderedText SlidingWindowAsrManager::rescoreWindow(const WindowText& text,
                                                                             const std::vector<float>& samples) {
  RenderedText rendered{text.raw, std::nullopt, std::nullopt, {}};
  if (!text.boosting) return rendered;
  auto output = text.boosting->rescore(text.raw, text.timings, samples);
  if (!output) {
    rendered.detectedTerms = std::vector<std::string>{};
    return rendered;
  }
  rendered.text = output->text;
  rendered.detectedTerms = output->detectedTerms;
  std::vector<std::string> words;
  for (const auto& r : output->replacements) {
    if (!r.shouldReplace) continue;
    rendered.applied.push_back({r.originalWord, r.replacementWord, true});
    if (r.replacementWord) words.push_back(*r.replacementWord);
  }
  if (!words.empty()) rendered.appliedTerms = std::move(words);
  return rendered;
}

// Confirms or keeps volatile what the window rendered; false when a reset()
// threw the window away meanwhile.
bool SlidingWindowAsrManager::updateTranscript(const WindowText& text, const RenderedText& rendered, bool shouldConfirm,
                                               uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  transcript_.update(rendered.text, shouldConfirm);
  if (shouldConfirm) {
    logger_.debug("CONFIRMED (" + shortestFloat(text.confidence) + ", " + formatNumber("%.2f", text.contextSeconds) +
                  "s context): promoted to confirmed; new volatile '" + rendered.text + "'");
  } else {
    const std::string reason = text.contextSeconds >= config_.minContextForConfirmation
                                   ? "low confidence"
                                   : "insufficient context (" + formatNumber("%.2f", text.contextSeconds) + "s)";
    logger_.debug("VOLATILE (" + shortestFloat(text.confidence) + "): " + reason + " - updated volatile '" +
                  transcript_.volatileTranscript() + "'");
  }
  transcript_.setLastRenderedWord(SlidingWindowTranscript::renderedLastWord(text.raw, rendered.text, rendered.applied));
  return true;
}

}  // namespace voxlet
