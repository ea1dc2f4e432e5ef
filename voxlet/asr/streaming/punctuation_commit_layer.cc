/*
 * Each partial text is normalised, stripped of the prefix that was committed before, and searched
 * from its end for a mark that ends a sentence. What stands before that point moves into the
 * committed text and the rest becomes the ghost; with no such mark, a timeout is started that
 * commits the ghost later. The state lives in a shared Core, which the clock's pending call refers
 * to only weakly. Operations that change the texts take the delivery lock, then the state lock,
 * and release the second before calling the callback.
 */
#include "voxlet/asr/streaming/punctuation_commit_layer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "voxlet/shared/string_utils.h"

namespace voxlet {

namespace {

// Marks and partial texts both go through here, because later comparisons of marks and committed
// prefixes are byte by byte. If ICU reports an error the text comes back as it was.
std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (n->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = n->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

UChar32 clusterFirstScalar(std::string_view cluster) {
  if (cluster.empty()) return -1;
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(cluster.data(), i, static_cast<int32_t>(cluster.size()), c);
  return c;
}

bool isWhitespaceCluster(std::string_view cluster) {
  const UChar32 c = clusterFirstScalar(cluster);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool isDigit(std::string_view cluster) {
  const UChar32 c = clusterFirstScalar(cluster);
  return c >= 0 && u_isdigit(c);
}

bool isCloser(std::string_view cluster) {
  static const std::set<std::string_view> closers{"\"", "'", "\u201D", "\u2019", "\u00BB", "\u203A", ")", "]", "}"};
  return closers.contains(cluster);
}

bool isOpener(std::string_view cluster) {
  static const std::set<std::string_view> openers{"\"", "'", "\u201C", "\u2018", "\u00AB", "\u2039", "(", "[", "{"};
  return openers.contains(cluster);
}

// Words whose dot does not end a sentence when they stand before it.
bool isAbbreviation(const std::string& word) {
  // Entries are lower case and lack the final dot, since findSplit collects only what stands
  // before it: "e.g." is looked up as "e.g".
  static const std::set<std::string> known{"mr", "mrs", "ms", "mx", "dr", "prof", "sr", "jr", "st", "mt",
                                           "vs", "e.g", "i.e", "cf", "fig", "approx", "dept", "gen", "gov",
                                           "sen", "rep", "capt", "lt", "col", "sgt"};
  std::string lower;
  for (char c : word) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return known.contains(lower);
}

struct Cluster {
  size_t begin;
  std::string text;
};

std::vector<Cluster> clustersOf(std::string_view text) {
  std::vector<Cluster> out;
  size_t offset = 0;
  for (auto& c : StringUtils::characters(text)) {
    // The size is read before the move empties the string. The offsets are right only if the
    // characters together make up the whole text.
    const size_t size = c.size();
    out.push_back({offset, std::move(c)});
    offset += size;
  }
  return out;
}

// An x followed by a combining acute accent is one cluster of three bytes, so offset 1 is no
// boundary there. Without this test a committed "x" would count as a prefix of that text and the
// accent would be cut off its letter.
bool isClusterBoundary(std::string_view text, size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  for (const auto& c : clustersOf(text)) {
    if (c.begin == offset) return true;
    if (c.begin > offset) return false;
  }
  return false;
}

// Whether committed text and the text after it need a space between them:
// words on the two sides stay apart, as they do once the ghost is committed.
bool needsSeparator(const std::string& committed, const std::string& ghost) {
  if (committed.empty() || ghost.empty()) return false;
  const auto committedClusters = StringUtils::characters(committed);
  const auto ghostClusters = StringUtils::characters(ghost);
  return !isWhitespaceCluster(committedClusters.back()) && !isWhitespaceCluster(ghostClusters.front());
}

std::string totalOf(const std::string& committed, const std::string& ghost) {
  if (committed.empty()) return ghost;
  if (ghost.empty()) return committed;
  return needsSeparator(committed, ghost) ? committed + ' ' + ghost : committed + ghost;
}

// One thread per clock, sleeping until the deadline or a change. Its state
// is shared with the thread, so a clock destroyed from inside `fire` lets
// the thread finish on its own.
class ThreadDebounceClock final : public DebounceClock {
 public:
  ThreadDebounceClock() : shared_(std::make_shared<Shared>()) {}
  ~ThreadDebounceClock() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stop = true;
      shared_->fire = nullptr;
    }
    shared_->changed.notify_all();
    if (!thread_.joinable()) return;
    // The last reference to Core can be dropped inside fire, on this very thread. A thread cannot
    // join itself, so it is detached and ends through its own hold on Shared.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }

  void schedule(double seconds, std::function<void()> fire) override {
    {
      std::lock_guard lock(shared_->mutex);
      // The upper bound keeps the conversion in range: 1e9 seconds are 1e18 nanoseconds, which
      // still fit in 64 bits.
      const auto delay = std::chrono::duration<double>(std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e9) : 0.0);
      shared_->deadline =
          std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay);
      shared_->fire = std::move(fire);
      if (!thread_.joinable()) thread_ = std::thread([s = shared_] { run(s); });
    }
    shared_->changed.notify_all();
  }

  void cancel() override {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->fire = nullptr;
    }
    shared_->changed.notify_all();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> fire;
    std::chrono::steady_clock::time_point deadline;
    bool stop = false;
  };

  static void run(const std::shared_ptr<Shared>& s) {
    std::unique_lock lock(s->mutex);
    // Each wake-up goes back to the top, so a new deadline, a cancellation, a stop and a spurious
    // wake-up are all handled by the same tests.
    while (!s->stop) {
      if (!s->fire) {
        s->changed.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < s->deadline) {
        s->changed.wait_until(lock, s->deadline);
        continue;
      }
      auto fire = std::move(s->fire);
      s->fire = nullptr;
      // fire may schedule or cancel on this clock, which takes the same non-recursive mutex. A
      // cancel that comes from here on is too late to stop the call; Core's generation catches
      // that.
      lock.unlock();
      fire();
      lock.lock();
    }
  }

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DebounceClock> makeThreadDebounceClock() { return std::make_unique<ThreadDebounceClock>(); }

// Works from the last mark backwards, so the first hit commits as much as possible. In "Ask Mrs.
// Jones. She" the dot after Jones is met first: a space follows, the word "Jones" is no
// abbreviation, and the result is offset 15 with mark ".".
std::optional<PunctuationCommitLayer::Split> PunctuationCommitLayer::findSplit(std::string_view text,
                                                                              const std::set<std::string>& marks) {
  const auto clusters = clustersOf(text);
  const auto n = static_cast<int64_t>(clusters.size());
  const auto isMark = [&](int64_t i) { return i >= 0 && i < n && marks.contains(clusters[i].text); };
  for (int64_t i = n - 1; i >= 0; --i) {
    if (!isMark(i)) continue;
    // The run of marks this one ends, and the closing quotes after it.
    int64_t first = i;
    while (isMark(first - 1)) --first;
    int64_t after = i + 1;
    while (after < n && isCloser(clusters[after].text)) ++after;
    const bool atEnd = after == n;
    const bool single = first == i;
    const std::string& mark = clusters[i].text;
    const bool dotOrComma = mark == "." || mark == ",";
    bool endsSentence = atEnd || isWhitespaceCluster(clusters[after].text);
    // Only a lone mark can belong to a number or an abbreviation; a run such as "..." commits
    // without these tests.
    if (endsSentence && single && first > 0) {
      const std::string& before = clusters[first - 1].text;
      // "3." at the very end may be a number still arriving ("3.5").
      if (atEnd && after == i + 1 && dotOrComma && isDigit(before)) endsSentence = false;
      if (endsSentence && mark == ".") {
        std::string word;
        for (int64_t k = first - 1; k >= 0 && !isWhitespaceCluster(clusters[k].text) && !isOpener(clusters[k].text);
             --k)
          word.insert(0, clusters[k].text);
        if (isAbbreviation(word)) endsSentence = false;
      }
    }
    if (endsSentence) return Split{after < n ? clusters[after].begin : text.size(), mark};
    i = first;  // the loop's decrement moves before the run
  }
  return std::nullopt;
}

struct PunctuationCommitLayer::Core : std::enable_shared_from_this<PunctuationCommitLayer::Core> {
  double debounceTimeout = 0;
  std::set<std::string> marks;
  bool commitOnTimeout = true;
  std::unique_ptr<DebounceClock> clock;

  std::recursive_mutex deliveryMutex;  // taken before `mutex`
  std::mutex mutex;
  std::string committedText;
  std::string ghostText;
  // The part of the recognizer's running text that has been committed: a
  // partial text that starts with it repeats what is committed already.
  std::string committedSource;
  // Goes up with each cancellation. A timeout remembers the value it was started with and commits
  // only if that is still current.
  uint64_t generation = 0;
  UpdateCallback callback;

  CommitLayerUpdate update(std::optional<CommitReason> reason) const {
    return {committedText, ghostText, totalOf(committedText, ghostText), std::move(reason),
            std::chrono::system_clock::now()};
  }

  void cancelTimeoutLocked() {
    clock->cancel();
    ++generation;
  }

  void startTimeoutLocked() {
    cancelTimeoutLocked();
    const uint64_t g = generation;
    if (!commitOnTimeout) return;
    // A weak reference, because Core owns the clock and the clock stores this call: a strong one
    // would be a cycle that keeps both alive.
    std::weak_ptr<Core> weak = shared_from_this();
    clock->schedule(debounceTimeout, [weak, g] {
      if (auto core = weak.lock()) core->onTimeout(g);
    });
  }

  void joinGhostLocked() {
    if (needsSeparator(committedText, ghostText)) committedText += ' ';
    committedText += ghostText;
    // The added space stays out of committedSource, which must match the recognizer's own text.
    // With "Hello" committed and "world" as the ghost, committedText becomes "Hello world", while
    // committedSource, cleared when "world" came, becomes "world".
    committedSource += ghostText;
    ghostText.clear();
  }

  // Calls the callback outside the state lock, inside the delivery lock.
  void deliver(std::unique_lock<std::mutex>& lock, const CommitLayerUpdate& u) {
    // A copy, since the callback may be replaced as soon as the state lock is released.
    auto cb = callback;
    lock.unlock();
    if (cb) cb(u);
  }

  // The end of an utterance and a manual commit: the ghost text joins the
  // committed text, and the callback hears of the request even without one.
  CommitLayerUpdate commitOnRequest(const CommitReason& reason) {
    std::lock_guard delivery(deliveryMutex);
    std::unique_lock lock(mutex);
    cancelTimeoutLocked();
    if (!ghostText.empty()) joinGhostLocked();
    auto u = update(reason);
    deliver(lock, u);
    return u;
  }

  void onTimeout(uint64_t g) {
    std::lock_guard delivery(deliveryMutex);
    std::unique_lock lock(mutex);
    // The call may have waited for the delivery lock while another operation, or the layer's
    // destructor, raised the generation.
    if (g != generation || ghostText.empty()) return;
    joinGhostLocked();
    deliver(lock, update(CommitReason::debounceTimeout()));
  }
};

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, std::unique_ptr<DebounceClock> clock)
    : core_(std::make_shared<Core>()) {
  core_->debounceTimeout = std::isfinite(debounceTimeout) ? std::max(0.0, debounceTimeout) : 0.0;
  for (const auto& m : punctuationMarks) core_->marks.insert(nfc(m));
  core_->commitOnTimeout = commitOnTimeout;
  core_->clock = clock ? std::move(clock) : makeThreadDebounceClock();
}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  // An update being delivered on the clock's thread finishes first: its
  // callback may touch what the layer's owner destroys next.
  std::lock_guard delivery(core_->deliveryMutex);
  std::lock_guard lock(core_->mutex);
  // A timeout already waiting for the delivery lock then finds a newer generation and returns; its
  // own reference keeps Core alive until it has.
  core_->cancelTimeoutLocked();
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view rawText) {
  Core& c = *core_;
  const std::string text = nfc(rawText);
  std::lock_guard delivery(c.deliveryMutex);
  std::unique_lock lock(c.mutex);
  c.cancelTimeoutLocked();
  std::string_view rest = text;
  // A running transcript is cut down to what is new. A text that does not repeat the committed
  // part is taken as new from its first byte, and the record of the source starts afresh.
  if (!c.committedSource.empty() && text.starts_with(c.committedSource) &&
      isClusterBoundary(text, c.committedSource.size())) {
    rest.remove_prefix(c.committedSource.size());
  } else {
    c.committedSource.clear();
  }
  std::optional<CommitReason> reason;
  if (auto split = findSplit(rest, c.marks)) {
    // The white space after the mark is committed with it. For "Hi.\n\nThere" the split ends at 3
    // and b at 5, so the ghost is "There".
    size_t b = split->end;
    const auto tail = clustersOf(rest.substr(split->end));
    for (const auto& cl : tail) {
      if (!isWhitespaceCluster(cl.text)) break;
      b = split->end + cl.begin + cl.text.size();
    }
    const std::string_view separator = rest.substr(split->end, b - split->end);
    c.committedText.append(rest.substr(0, split->end));
    // A mark at the very end gets a space in the committed text but not in committedSource: "Yes."
    // is stored as "Yes. " and "Yes.", so a repeated "Yes." is still recognised.
    c.committedText.append(separator.empty() ? std::string_view(" ") : separator);
    c.committedSource.append(rest.substr(0, b));
    c.ghostText = std::string(rest.substr(b));
    reason = CommitReason::punctuation(split->mark);
  } else {
    c.ghostText = std::string(rest);
    // Started only here: a ghost left by a punctuation commit waits for the next operation.
    c.startTimeoutLocked();
  }
  auto u = c.update(std::move(reason));
  c.deliver(lock, u);
  return u;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return core_->commitOnRequest(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return core_->commitOnRequest(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
  Core& c = *core_;
  std::lock_guard delivery(c.deliveryMutex);
  std::unique_lock lock(c.mutex);
  c.cancelTimeoutLocked();
  c.committedText.clear();
  c.ghostText.clear();
  // Otherwise the next text that began with the old source would lose that part as a repeat.
  c.committedSource.clear();
  c.deliver(lock, c.update(std::nullopt));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  // Takes the state lock alone, so it does not wait for a delivery; one under way still goes to
  // the old callback.
  std::lock_guard lock(core_->mutex);
  core_->callback = std::move(callback);
}

std::string PunctuationCommitLayer::committedText() const {
  // Without the delivery lock, so other threads can read while a callback runs.
  std::lock_guard lock(core_->mutex);
  return core_->committedText;
}

std::string PunctuationCommitLayer::ghostText() const {
  std::lock_guard lock(core_->mutex);
  return core_->ghostText;
}

}  // namespace voxlet
