// PunctuationCommitLayer: sits between a streaming recognizer and a display
// and splits the recognizer's partial text into committed text, which never
// changes again, and ghost text, the tentative tail.
//
// Text is committed when a sentence mark ends it, when no new partial text
// has come for the debounce timeout, at the end of an utterance, or on
// request. Every change is reported as a CommitLayerUpdate, returned to the
// caller and handed to the update callback.
//
// Partial texts may be cumulative (the recognizer's whole running transcript)
// or only the uncommitted tail: text that was committed from an earlier
// partial is recognised at the start of the next one and never committed
// twice. A mark commits only where it ends a sentence: not a decimal point or
// thousands separator between digits, not the dot of a known abbreviation or
// one inside a word ("e.g", "example.com"); a run of marks ("...", "?!") and
// the closing quotes or brackets after it commit together; a dot or comma
// right after a digit at the very end waits, since the number may go on.
//
// Text is handled as user-perceived characters (grapheme clusters); two
// characters are equal when they are canonically equivalent.
//
// Operations run one at a time (the layer's own lock). The debounce timeout
// runs on the layer's clock (a thread of its own by default) and commits only
// when no later operation has come since it was started; the clock never
// keeps the layer alive. Updates reach the callback in the order they were
// made, outside the layer's state lock, so a callback may call back into the
// layer; callbacks must not block for long, as the next update waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace voxlet {

struct CommitReason {
  enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
  Kind kind = Kind::manualCommit;
  std::string mark;  // the punctuation character, for `punctuation`

  static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
  static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
  static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
  static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
  bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
  std::string committedText;
  std::string ghostText;
  std::string totalText;
  std::optional<CommitReason> lastCommitReason;
  std::chrono::system_clock::time_point timestamp;
};

// Where the debounce timeout runs. `schedule` replaces any pending call;
// `fire` may run on any thread. The layer checks its own generation when
// `fire` runs, so a clock may call a stale `fire` harmlessly.
class DebounceClock {
 public:
  virtual ~DebounceClock() = default;
  virtual void schedule(double seconds, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

// A clock of one thread that sleeps until the deadline or a cancellation.
std::unique_ptr<DebounceClock> makeThreadDebounceClock();

class PunctuationCommitLayer final {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // `debounceTimeout` in seconds (negative or non-finite counts as 0);
  // `punctuationMarks` are single characters. Without a clock the layer makes
  // its own thread clock.
  PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                         std::unique_ptr<DebounceClock> clock = nullptr);
  ~PunctuationCommitLayer();
  PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
  PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

  // The recognizer's newest partial text.
  CommitLayerUpdate processPartialText(std::string_view text);
  // The utterance ended: the ghost text is committed.
  CommitLayerUpdate processEOU();
  // The caller asks for the ghost text to be committed.
  CommitLayerUpdate manualCommit();
  // Clears everything; the callback hears three empty texts.
  void reset();
  void setUpdateCallback(UpdateCallback callback);

  std::string committedText() const;
  std::string ghostText() const;

  // The split point of a text: the byte offset just after the sentence mark
  // run that commits (closing quotes and brackets included) and the mark
  // itself, or nothing when no mark ends a sentence there. Pure.
  struct Split {
    size_t end = 0;
    std::string mark;
    bool operator==(const Split&) const = default;
  };
  static std::optional<Split> findSplit(std::string_view text, const std::set<std::string>& marks);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace voxlet
