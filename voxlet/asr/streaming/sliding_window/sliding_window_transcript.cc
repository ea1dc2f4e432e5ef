/*
 * Keeps the token history and the two transcripts in step as windows arrive. For each window the
 * manager plans the seam, then either removes trailing tokens and their volatile text or drops the
 * window's leading word, appends the tokens, and finally updates the text and stores the last
 * rendered word for the next seam. appendTokens() must run before update(), which relies on the
 * token start it records. Nothing here locks; the manager makes these calls under its own mutex.
 */
#include "voxlet/asr/streaming/sliding_window/sliding_window_transcript.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "voxlet/asr/parakeet/tdt/asr_manager.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace {

// Lower-cased, punctuation and white space trimmed from both ends.
std::string normalisedWord(const std::string& word) {
  const auto scalars = vocabulary_text::scalars(word);
  // Negative entries stop the trimming here and are skipped when the core is rebuilt below.
  // Trimming makes "kubernetes." and "kubernetes" compare equal.
  const auto trimmed = [](int32_t c) {
    return c >= 0 && (u_ispunct(c) || vocabulary_text::isWhitespace(c) || vocabulary_text::isNewline(c));
  };
  size_t begin = 0, end = scalars.size();
  while (begin < end && trimmed(scalars[begin])) ++begin;
  while (end > begin && trimmed(scalars[end - 1])) --end;
  std::string core;
  for (size_t i = begin; i < end; ++i)
    if (scalars[i] >= 0) vocabulary_text::appendScalar(core, scalars[i]);
  return vocabulary_text::lowercased(core);
}

// Only the space character separates words, and trailing spaces are ignored: "a b  " gives "b".
// Empty or all-space text gives nullopt.
std::optional<std::string> lastSpaceSeparatedWord(const std::string& text) {
  const auto end = text.find_last_not_of(' ');
  if (end == std::string::npos) return std::nullopt;
  const auto begin = text.find_last_of(' ', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

}  // namespace

SlidingWindowTranscript::SeamPlan SlidingWindowTranscript::planSeam(int64_t dropped, int64_t seen) const {
  const auto history = static_cast<int64_t>(tokens_.size());
  seen = std::min(seen, history);
  // A drop that covers all the tokens shown changes nothing, neither the history nor the window.
  if (dropped <= 0 || dropped >= seen) return {};
  // With 3 tokens of which 1 is confirmed, dropping 2 leaves 1 and is allowed. With all 3
  // confirmed, dropping 1 would leave 2, so the window skips its own word instead. A drop that
  // crosses the boundary removes nothing, not even its unconfirmed part.
  if (history - dropped >= confirmedTokenCount_) return {dropped, false};
  return {0, true};
}

// Does not check the confirmed token count; callers pass the count from planSeam(), which keeps
// the history from shrinking below it.
std::vector<int64_t> SlidingWindowTranscript::removeTrailingTokens(int64_t count) {
  count = std::clamp<int64_t>(count, 0, static_cast<int64_t>(tokens_.size()));
  std::vector<int64_t> removed(tokens_.end() - count, tokens_.end());
  tokens_.resize(tokens_.size() - static_cast<size_t>(count));
  // The min keeps the unsigned subtraction from wrapping around.
  timestamps_.resize(timestamps_.size() - std::min(timestamps_.size(), static_cast<size_t>(count)));
  return removed;
}

bool SlidingWindowTranscript::cutFromEnd(std::string& text, const std::string& candidate) {
  if (candidate.empty()) return false;
  if (text == candidate) {
    text.clear();
    return true;
  }
  // The space before the candidate ensures a whole-word match and goes with it: "hello world" less
  // "world" is resized to 11 - 5 - 1 = 5 characters, while "helloworld" is left alone.
  if (text.size() > candidate.size() && text.ends_with(candidate) && text[text.size() - candidate.size() - 1] == ' ') {
    text.resize(text.size() - candidate.size() - 1);
    return true;
  }
  return false;
}

// Rescoring may have changed the word on screen, so the text of the raw tokens may not match; the
// stored rendered word is then tried. If neither matches, the volatile text stays as it is.
void SlidingWindowTranscript::takeBack(const std::string& removedText) {
  if (cutFromEnd(volatile_, removedText)) return;
  if (lastRenderedWord_) cutFromEnd(volatile_, *lastRenderedWord_);
}

void SlidingWindowTranscript::dropLeadingWord(const std::vector<std::string>& pieces, std::vector<int64_t>& tokens,
                                              std::vector<int64_t>& timestamps, std::vector<float>& confidences) {
  if (tokens.empty() || pieces.size() != tokens.size()) return;
  const auto n = static_cast<std::ptrdiff_t>(std::min(AsrManager::wordExtent(pieces, 0), tokens.size()));
  tokens.erase(tokens.begin(), tokens.begin() + n);
  // Frames and confidences can be shorter than the tokens, so each erase is capped at its own
  // length: dropping 2 from 3 frames leaves 1, even with 4 tokens.
  timestamps.erase(timestamps.begin(), timestamps.begin() + std::min<std::ptrdiff_t>(n, std::ssize(timestamps)));
  confidences.erase(confidences.begin(), confidences.begin() + std::min<std::ptrdiff_t>(n, std::ssize(confidences)));
}

void SlidingWindowTranscript::appendTokens(const std::vector<int64_t>& tokens,
                                           const std::vector<int64_t>& globalTimestamps) {
  // Taken before the insert, so it marks the first token of this window; update() uses it as the
  // confirmed boundary.
  windowTokenStart_ = static_cast<int64_t>(tokens_.size());
  tokens_.insert(tokens_.end(), tokens.begin(), tokens.end());
  // Surplus frames are ignored and gaps padded, so both vectors grow by the same amount: 3 tokens
  // with frames 10 and 11 store 10, 11, -1.
  const size_t n = std::min(tokens.size(), globalTimestamps.size());
  timestamps_.insert(timestamps_.end(), globalTimestamps.begin(), globalTimestamps.begin() + static_cast<std::ptrdiff_t>(n));
  timestamps_.insert(timestamps_.end(), tokens.size() - n, -1);
}

void SlidingWindowTranscript::update(const std::string& renderedText, bool confirmed) {
  if (confirmed) {
    // The window's own tokens stay outside the confirmed count, so the next seam can still take
    // them back.
    confirmedTokenCount_ = windowTokenStart_;
    if (!volatile_.empty()) {
      if (!confirmed_.empty()) confirmed_ += ' ';
      confirmed_ += volatile_;
    }
    // Replaces the text just promoted. An empty confirmed window therefore leaves the volatile
    // transcript empty, while an empty unconfirmed one adds nothing, not even a space.
    volatile_ = renderedText;
  } else if (!renderedText.empty()) {
    if (!volatile_.empty()) volatile_ += ' ';
    volatile_ += renderedText;
  }
}

void SlidingWindowTranscript::reset() { *this = SlidingWindowTranscript(); }

// Both counters index into the token history, so they have to return to zero with it.
void SlidingWindowTranscript::clearHistory() {
  tokens_.clear();
  timestamps_.clear();
  lastRenderedWord_.reset();
  confirmedTokenCount_ = 0;
  windowTokenStart_ = 0;
}

std::string SlidingWindowTranscript::appendingVolatile(const std::string& current, const std::string& text) {
  if (current.empty()) return text;
  if (text.empty()) return current;
  return current + " " + text;
}

std::vector<int64_t> SlidingWindowTranscript::applyGlobalFrameOffset(const std::vector<int64_t>& timestamps,
                                                                     int64_t windowStartSample) {
  // Integer division rounds down to a whole frame: 144000 / 1280 = 112.5 becomes 112, so frame 1
  // turns into 113. The manager passes the recognizer the same quotient.
  const int64_t offset = windowStartSample / 1280;
  if (timestamps.empty() || offset == 0) return timestamps;
  std::vector<int64_t> out;
  out.reserve(timestamps.size());
  for (int64_t t : timestamps) out.push_back(t + offset);
  return out;
}

std::optional<std::string> SlidingWindowTranscript::renderedLastWord(const std::string& rawText,
                                                                     const std::string& renderedText,
                                                                     const std::vector<Replacement>& replacements) {
  const auto rawLast = lastSpaceSeparatedWord(rawText);
  if (!rawLast) return std::nullopt;
  const std::string key = normalisedWord(*rawLast);
  // Searched from the back so that the latest replacement of a repeated word decides.
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    if (!it->shouldReplace || normalisedWord(it->originalWord) != key) continue;
    if (it->replacementWord && !it->replacementWord->empty()) return it->replacementWord;
    // A matching entry without a usable word ends the search, even if an earlier entry has one;
    // the rendered text then supplies the word.
    break;
  }
  return lastSpaceSeparatedWord(renderedText);
}

}  // namespace voxlet
