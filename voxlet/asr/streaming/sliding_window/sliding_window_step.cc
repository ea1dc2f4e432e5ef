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

bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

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

// The manager's lock is taken to read what the window needs and to write what
// it found, never across the recognizer or the rescoring, so transcript reads
// and reset() do not wait for a window. A window whose audio a reset() threw
// away meanwhile leaves no trace.
void SlidingWindowAsrManager::processWindow(const std::vector<float>& samples, int64_t windowStartSample,
                                            bool isLastChunk, uint64_t generation) {
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<AsrManager> recognizer;
  std::vector<int64_t> shownTokens, shownTimestamps;
  std::optional<TdtDecoderState> state;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    if (!decoderState_) {
      logger_.error("Decoder state not initialized");
      return;
    }
    if (!asrManager_ || cancelled_) return;
    recognizer = asrManager_;
    // The recognizer reads only the end of the history at a seam.
    const auto& history = transcript_.tokens();
    const auto historySize = static_cast<int64_t>(history.size());
    const int64_t shownFrom = std::max<int64_t>(0, historySize - historyTokensShown);
    shownTokens.assign(history.begin() + shownFrom, history.end());
    shownTimestamps.assign(transcript_.timestamps().begin() + shownFrom, transcript_.timestamps().end());
    // The recognizer works on a copy: the carried state changes only when the
    // window succeeds.
    state.emplace(TdtDecoderState::copyOf(*decoderState_));
  }
  AsrManager::ChunkResult result;
  try {
    result = recognizer->transcribeChunk(samples, *state, shownTokens, shownTimestamps, windowStartSample / 1280,
                                         isLastChunk, config_.language);
  } catch (const std::exception& error) {
    if (cancelled_) return;
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    ++failedWindowCount_;
    const auto wrapped = SlidingWindowAsrError::modelProcessingFailed(error);
    lastWindowError_ = wrapped;
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + wrapped.what());
    attemptErrorRecovery(wrapped);
    return;
  }

  std::vector<int64_t>& tokens = result.tokens;
  std::vector<int64_t>& timestamps = result.timestamps;
  std::vector<float>& confidences = result.confidences;
  std::string rawText;
  std::vector<TokenTiming> timings;
  float confidence = 0;
  double contextSeconds = 0;
  std::shared_ptr<const VocabularyBoostingSession> boosting;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    decoderState_ = std::move(*state);
    const auto seam = transcript_.planSeam(result.droppedPreviousTokens, static_cast<int64_t>(shownTokens.size()));
    if (seam.removeFromHistory > 0) {
      const auto removed = transcript_.removeTrailingTokens(seam.removeFromHistory);
      const std::string removedText = recognizer->convertTokensToText(removed);
      if (!removedText.empty()) transcript_.takeBack(removedText);
    } else if (seam.skipLeadingWord && !tokens.empty()) {
      // The word the seam would replace is confirmed already: keep it and
      // leave out the window's own copy of it.
      std::vector<std::string> pieces;
      for (int64_t id : tokens) {
        auto it = recognizer->vocabulary.find(static_cast<int>(id));
        pieces.push_back(it == recognizer->vocabulary.end() ? std::string() : it->second);
      }
      SlidingWindowTranscript::dropLeadingWord(pieces, tokens, timestamps, confidences);
    }
    const auto global = SlidingWindowTranscript::applyGlobalFrameOffset(timestamps, windowStartSample);
    const double processingTime = secondsSince(started);

    rawText = recognizer->convertTokensToText(tokens);
    timings = recognizer->createTokenTimings(tokens, global, confidences, {});
    confidence = recognizer->calculateConfidence(static_cast<int64_t>(tokens.size()), blank(rawText), confidences);
    transcript_.appendTokens(tokens, global);
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + rawText +
                  "', time: " + formatNumber("%.3f", processingTime) + "s)");
    contextSeconds = static_cast<double>(schedule_.receivedSamples()) / 16000.0;
    boosting = vocabularyBoosting_;
  }

  std::string rendered = rawText;
  std::optional<std::vector<std::string>> detectedTerms, appliedTerms;
  std::vector<SlidingWindowTranscript::Replacement> applied;
  if (boosting) {
    if (auto output = boosting->rescore(rawText, timings, samples)) {
      rendered = output->text;
      detectedTerms = output->detectedTerms;
      std::vector<std::string> words;
      for (const auto& r : output->replacements) {
        if (!r.shouldReplace) continue;
        applied.push_back({r.originalWord, r.replacementWord, true});
        if (r.replacementWord) words.push_back(*r.replacementWord);
      }
      if (!words.empty()) appliedTerms = std::move(words);
    } else {
      detectedTerms = std::vector<std::string>{};
    }
  }

  const bool shouldConfirm =
      contextSeconds >= config_.minContextForConfirmation && static_cast<double>(confidence) >= config_.confirmationThreshold;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    transcript_.update(rendered, shouldConfirm);
    if (shouldConfirm) {
      logger_.debug("CONFIRMED (" + shortestFloat(confidence) + ", " + formatNumber("%.2f", contextSeconds) +
                    "s context): promoted to confirmed; new volatile '" + rendered + "'");
    } else {
      const std::string reason = contextSeconds >= config_.minContextForConfirmation
                                     ? "low confidence"
                                     : "insufficient context (" + formatNumber("%.2f", contextSeconds) + "s)";
      logger_.debug("VOLATILE (" + shortestFloat(confidence) + "): " + reason + " - updated volatile '" +
                    transcript_.volatileTranscript() + "'");
    }
    transcript_.setLastRenderedWord(SlidingWindowTranscript::renderedLastWord(rawText, rendered, applied));
  }

  std::shared_ptr<UpdateChannel<SlidingWindowTranscriptionUpdate>> channel;
  {
    std::lock_guard lock(sink_->mutex);
    channel = sink_->channel;
  }
  if (channel)
    channel->yield({rendered, shouldConfirm, confidence, std::chrono::system_clock::now(), tokens, timings,
                    detectedTerms, appliedTerms});
}

}  // namespace voxlet
