// SlidingWindowTranscript: the token history and the confirmed and volatile
// transcripts of a sliding-window stream, and the rules by which each
// window's result changes them.
//
// The newest window's text always sits in the volatile transcript; a
// confirmed window promotes everything before it to the confirmed
// transcript. Confirmed text never changes again: when a window's seam takes
// back the trailing word of the history, the word's text is cut from the
// volatile transcript only; when that word is already confirmed, the history
// keeps it and the window's own copy of the word is left out instead, so the
// word is neither undone nor repeated.
//
// Appending is amortised constant per character added: the transcripts grow
// in place and the rules look only at their ends. A plain value owned by one
// recognizer; no model, no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voxlet {

class SlidingWindowTranscript {
 public:
  // What a window's seam asks for and what is done.
  struct SeamPlan {
    int64_t removeFromHistory = 0;  // trailing history tokens to drop
    bool skipLeadingWord = false;   // leave out the window's first word (its copy of a confirmed word)
    bool operator==(const SeamPlan&) const = default;
  };

  // The recognizer dropped `dropped` trailing tokens of the `seen` last tokens
  // of the history it was shown (the whole history, or a tail of it).
  SeamPlan planSeam(int64_t dropped, int64_t seen) const;
  // Drops the trailing tokens and returns their ids.
  std::vector<int64_t> removeTrailingTokens(int64_t count);
  // Cuts a dropped word from the end of the volatile transcript: the text of
  // the removed tokens, else the last rendered word. At most one cut.
  void takeBack(const std::string& removedText);

  // Leaves out a window's first word (its first token and the pieces that
  // continue it) from its tokens, frames and confidences.
  static void dropLeadingWord(const std::vector<std::string>& pieces, std::vector<int64_t>& tokens,
                              std::vector<int64_t>& timestamps, std::vector<float>& confidences);

  // Appends a window's tokens with their global frames; missing frames are −1.
  void appendTokens(const std::vector<int64_t>& tokens, const std::vector<int64_t>& globalTimestamps);
  // A confirmed window promotes the volatile text (and with it every token
  // before the window appended last) and becomes the new volatile text; an
  // unconfirmed one is added to the volatile text.
  void update(const std::string& renderedText, bool confirmed);

  void reset();
  // Forgets the token history and the last rendered word; the transcripts stay.
  void clearHistory();

  const std::vector<int64_t>& tokens() const { return tokens_; }
  const std::vector<int64_t>& timestamps() const { return timestamps_; }
  const std::string& confirmedTranscript() const { return confirmed_; }
  const std::string& volatileTranscript() const { return volatile_; }
  const std::optional<std::string>& lastRenderedWord() const { return lastRenderedWord_; }
  void setLastRenderedWord(std::optional<std::string> word) { lastRenderedWord_ = std::move(word); }
  // History tokens whose text is in the confirmed transcript.
  int64_t confirmedTokenCount() const { return confirmedTokenCount_; }

  // The non-empty ones of the two joined with one space.
  static std::string appendingVolatile(const std::string& current, const std::string& text);
  // Adds windowStartSample / 1280 to each frame.
  static std::vector<int64_t> applyGlobalFrameOffset(const std::vector<int64_t>& timestamps, int64_t windowStartSample);

  struct Replacement {
    std::string originalWord;
    std::optional<std::string> replacementWord;
    bool shouldReplace = false;
  };
  // The last word of a window as shown: the replacement of the raw last word
  // when one applies, else the rendered text's last word.
  static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                     const std::vector<Replacement>& replacements);

 private:
  static bool cutFromEnd(std::string& text, const std::string& candidate);

  std::vector<int64_t> tokens_;
  std::vector<int64_t> timestamps_;
  std::string confirmed_;
  std::string volatile_;
  std::optional<std::string> lastRenderedWord_;
  int64_t confirmedTokenCount_ = 0;
  int64_t windowTokenStart_ = 0;  // where the last appended window's tokens begin
};

}  // namespace voxlet
