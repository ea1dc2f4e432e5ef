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

void SlidingWindowAsrManager::processWindow(const std::vector<float>& samples, int64_t windowStartSample,
                                            bool isLastChunk) {
  const auto started = std::chrono::steady_clock::now();
  if (!decoderState_) {
    logger_.error("Decoder state not initialized");
    return;
  }
  if (!asrManager_ || cancelled_) return;

  // The recognizer reads only the end of the history at a seam.
  const auto& history = transcript_.tokens();
  const auto historySize = static_cast<int64_t>(history.size());
  const int64_t shownFrom = std::max<int64_t>(0, historySize - historyTokensShown);
  const std::vector<int64_t> shownTokens(history.begin() + shownFrom, history.end());
  const std::vector<int64_t> shownTimestamps(transcript_.timestamps().begin() + shownFrom,
                                             transcript_.timestamps().end());
  // The recognizer works on a copy: the carried state changes only when the
  // window succeeds.
  TdtDecoderState state = TdtDecoderState::copyOf(*decoderState_);
  AsrManager::ChunkResult result;
  try {
    result = asrManager_->transcribeChunk(samples, state, shownTokens, shownTimestamps, windowStartSample / 1280,
                                          isLastChunk, config_.language);
  } catch (const std::exception& error) {
    if (cancelled_) return;
    ++failedWindowCount_;
    const auto wrapped = SlidingWindowAsrError::modelProcessingFailed(error);
    lastWindowError_ = wrapped;
    logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                  "): " + wrapped.what());
    attemptErrorRecovery(wrapped);
    return;
  }
  decoderState_ = std::move(state);

  std::vector<int64_t>& tokens = result.tokens;
  std::vector<int64_t>& timestamps = result.timestamps;
  std::vector<float>& confidences = result.confidences;
  const auto seam = transcript_.planSeam(result.droppedPreviousTokens, static_cast<int64_t>(shownTokens.size()));
  if (seam.removeFromHistory > 0) {
    const auto removed = transcript_.removeTrailingTokens(seam.removeFromHistory);
    const std::string removedText = asrManager_->convertTokensToText(removed);
    if (!removedText.empty()) transcript_.takeBack(removedText);
  } else if (seam.skipLeadingWord && !tokens.empty()) {
    // The word the seam would replace is confirmed already: keep it and leave
    // out the window's own copy of it.
    std::vector<std::string> pieces;
    for (int64_t id : tokens) {
      auto it = asrManager_->vocabulary.find(static_cast<int>(id));
      pieces.push_back(it == asrManager_->vocabulary.end() ? std::string() : it->second);
    }
    SlidingWindowTranscript::dropLeadingWord(pieces, tokens, timestamps, confidences);
  }
  const auto global = SlidingWindowTranscript::applyGlobalFrameOffset(timestamps, windowStartSample);
  const double processingTime = secondsSince(started);

  const std::string rawText = asrManager_->convertTokensToText(tokens);
  const auto timings = asrManager_->createTokenTimings(tokens, global, confidences, {});
  const float confidence =
      asrManager_->calculateConfidence(static_cast<int64_t>(tokens.size()), blank(rawText), confidences);
  transcript_.appendTokens(tokens, global);
  ++processedChunks_;
  logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + rawText +
                "', time: " + formatNumber("%.3f", processingTime) + "s)");
  const double contextSeconds = static_cast<double>(schedule_.receivedSamples()) / 16000.0;

  std::string rendered = rawText;
  std::optional<std::vector<std::string>> detectedTerms, appliedTerms;
  std::vector<SlidingWindowTranscript::Replacement> applied;
  if (vocabularyBoosting_) {
    if (auto output = vocabularyBoosting_->rescore(rawText, timings, samples)) {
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
