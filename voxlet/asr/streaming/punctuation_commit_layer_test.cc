/*
 * These tests feed partial texts to the layer and compare the returned update, the updates heard
 * by the callback and the two texts. Most build a Harness, whose hand-fired clock makes timeouts
 * happen at a chosen moment on the test's own thread, so nothing sleeps. The last three use the
 * real thread clock instead and cover a timed commit and the layer's destruction while a timeout
 * is pending or being delivered.
 */
#include "voxlet/asr/streaming/punctuation_commit_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace voxlet {
namespace {

const std::set<std::string> kMarks{".", "?", "!"};

// A clock the test fires by hand; it remembers the last scheduled call even
// after a cancellation, so a test can play a timeout that lost the race.
class ManualClock final : public DebounceClock {
 public:
  // Shared between test and clock, because the layer takes ownership of the clock itself.
  struct Log {
    int scheduled = 0;
    double lastSeconds = -1;
    bool pending = false;
    std::function<void()> fire;
  };
  explicit ManualClock(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void schedule(double seconds, std::function<void()> fire) override {
    ++log_->scheduled;
    log_->lastSeconds = seconds;
    log_->pending = true;
    log_->fire = std::move(fire);
  }
  void cancel() override { log_->pending = false; }

 private:
  std::shared_ptr<Log> log_;
};

// The order of members matters: clock must exist before the layer's initializer copies it, and
// heard must outlive the layer whose callback writes to it. The callback holds this, so a Harness
// has to stay where it was made; the layer's deleted copying sees to that.
struct Harness {
  std::shared_ptr<ManualClock::Log> clock = std::make_shared<ManualClock::Log>();
  std::vector<CommitLayerUpdate> heard;
  PunctuationCommitLayer layer;

  explicit Harness(bool commitOnTimeout = true, std::set<std::string> marks = kMarks)
      : layer(1.5, std::move(marks), commitOnTimeout, std::make_unique<ManualClock>(clock)) {
    layer.setUpdateCallback([this](const CommitLayerUpdate& u) { heard.push_back(u); });
  }
  void fire() {
    // Runs the last scheduled call even when it is no longer pending. The copy keeps it intact
    // should it schedule again while it runs, and it is empty when nothing was ever scheduled.
    auto f = clock->fire;
    clock->pending = false;
    if (f) f();
  }
};

TEST(PunctuationCommitLayerTest, SplitsAtTheLastSentenceMark) {
  struct Case {
    const char* text;
    const char* committed;
    const char* ghost;
    const char* mark;
  };
  // "Yes." has no white space to commit, so the layer adds a space; "Hi.\n\nThere" keeps its own
  // two line breaks. For "Really?! No" the run commits as one and the last mark, "!", is reported.
  const Case cases[] = {
      {"Hello world. How are", "Hello world. ", "How are", "."},
      {"Yes.", "Yes. ", "", "."},
      {"One. Two! Three", "One. Two! ", "Three", "!"},
      {"Hi.\n\nThere", "Hi.\n\n", "There", "."},
      {"Really?! No", "Really?! ", "No", "!"},
  };
  for (const auto& c : cases) {
    Harness h;
    const auto u = h.layer.processPartialText(c.text);
    EXPECT_EQ(u.committedText, c.committed) << c.text;
    EXPECT_EQ(u.ghostText, c.ghost) << c.text;
    EXPECT_EQ(u.totalText, std::string(c.committed) + c.ghost) << c.text;
    EXPECT_EQ(u.lastCommitReason, CommitReason::punctuation(c.mark)) << c.text;
    EXPECT_FALSE(h.clock->pending) << "a punctuation commit starts no timeout: " << c.text;
    ASSERT_EQ(h.heard.size(), 1u);
    EXPECT_EQ(h.heard[0].totalText, u.totalText);
  }
}

// Dots and commas that do not end a sentence: decimals, abbreviations,
// dots inside words; runs of marks and closing quotes commit together.
TEST(PunctuationCommitLayerTest, OnlySentenceEndsCommit) {
  struct Case {
    const char* text;
    const char* committed;  // "" for no commit
    const char* ghost;
  };
  // "It costs 3." waits because the dot follows a digit at the very end, while in "It costs 3.
  // Then" the space settles it. In "Bring fruit, e.g. apples" the last dot is refused for the word
  // "e.g" and the inner one because "g" follows it. "Wait..." commits at the end since a run is
  // never taken for a number or an abbreviation.
  const Case cases[] = {
      // decimals and numbers
      {"It is 3.5 meters", "", "It is 3.5 meters"},
      {"It costs 3.", "", "It costs 3."},  // the number may go on
      {"It costs 3. Then", "It costs 3. ", "Then"},
      {"Pi is 3.14. Next", "Pi is 3.14. ", "Next"},
      {"Version 2.0.1 shipped", "", "Version 2.0.1 shipped"},
      // abbreviations and dots inside words
      {"Dr. Smith arrived", "", "Dr. Smith arrived"},
      {"Ask Mrs. Jones. She", "Ask Mrs. Jones. ", "She"},
      {"Bring fruit, e.g. apples", "", "Bring fruit, e.g. apples"},
      {"See example.com now", "", "See example.com now"},
      // ellipses
      {"Well... I think", "Well... ", "I think"},
      {"Wait...", "Wait... ", ""},
      // quotes and brackets after the mark
      {"He said \"Stop.\" Then", "He said \"Stop.\" ", "Then"},
      {"She said \u201CNo!\u201D and left", "She said \u201CNo!\u201D ", "and left"},
      {"(Really?) Yes", "(Really?) ", "Yes"},
  };
  for (const auto& c : cases) {
    Harness h;
    const auto u = h.layer.processPartialText(c.text);
    EXPECT_EQ(u.committedText, c.committed) << c.text;
    EXPECT_EQ(u.ghostText, c.ghost) << c.text;
    EXPECT_EQ(u.lastCommitReason.has_value(), *c.committed != '\0') << c.text;
  }
}

TEST(PunctuationCommitLayerTest, ANumberArrivingInPiecesIsNeverSplit) {
  Harness h;
  h.layer.processPartialText("The rate is 3.");
  // The first text stayed ghost, so this one is read whole: the scan stops at the dot after
  // "percent" and never reaches the one in 3.5.
  auto u = h.layer.processPartialText("The rate is 3.5 percent. And");
  EXPECT_EQ(u.committedText, "The rate is 3.5 percent. ");
  EXPECT_EQ(u.ghostText, "And");
}

// Cumulative partial texts repeat what is committed; it is never committed again.
TEST(PunctuationCommitLayerTest, NothingIsCommittedTwice) {
  Harness h;
  h.layer.processPartialText("Hello world. How are");
  auto u = h.layer.processPartialText("Hello world. How are");
  EXPECT_EQ(u.committedText, "Hello world. ");
  EXPECT_EQ(u.ghostText, "How are");
  u = h.layer.processPartialText("Hello world. How are you? Fine");
  EXPECT_EQ(u.committedText, "Hello world. How are you? ");
  EXPECT_EQ(u.ghostText, "Fine");
  u = h.layer.processPartialText("Yes.");  // a new utterance, not a repeat
  EXPECT_EQ(u.committedText, "Hello world. How are you? Yes. ");
  // The source kept from the call before is "Yes." without the space the layer added, so this text
  // is all repeat: nothing remains, and no reason is given.
  u = h.layer.processPartialText("Yes.");
  EXPECT_EQ(u.committedText, "Hello world. How are you? Yes. ");
  EXPECT_EQ(u.ghostText, "");
  EXPECT_FALSE(u.lastCommitReason.has_value());

  // After an end of utterance the recognizer's running text still starts with it.
  Harness e;
  e.layer.processPartialText("so we went");
  e.layer.processEOU();
  u = e.layer.processPartialText("so we went home");
  // The space stays with the ghost, as only "so we went" was committed; joining then adds no
  // second one.
  EXPECT_EQ(u.ghostText, " home");
  EXPECT_EQ(u.totalText, "so we went home");
  u = e.layer.processEOU();
  EXPECT_EQ(u.committedText, "so we went home");
}

TEST(PunctuationCommitLayerTest, UncommittedTailsFromTheCallerWorkToo) {
  Harness h;
  h.layer.processPartialText("Hello world. How are");
  // This text does not start with "Hello world. ", so all of it is new and is appended to what was
  // committed.
  auto u = h.layer.processPartialText("How are you? Good");
  EXPECT_EQ(u.committedText, "Hello world. How are you? ");
  EXPECT_EQ(u.ghostText, "Good");
}

TEST(PunctuationCommitLayerTest, GhostTextAndTheTimeout) {
  Harness h;
  auto u = h.layer.processPartialText("hello there");
  EXPECT_EQ(u.ghostText, "hello there");
  EXPECT_FALSE(u.lastCommitReason.has_value());
  EXPECT_TRUE(h.clock->pending);
  EXPECT_DOUBLE_EQ(h.clock->lastSeconds, 1.5);
  h.layer.processPartialText("hello there");  // restarts the timeout
  EXPECT_EQ(h.clock->scheduled, 2);
  EXPECT_EQ(h.layer.ghostText(), "hello there");

  h.fire();
  ASSERT_EQ(h.heard.size(), 3u);
  EXPECT_EQ(h.heard.back().committedText, "hello there");
  EXPECT_EQ(h.heard.back().ghostText, "");
  EXPECT_EQ(h.heard.back().totalText, "hello there");
  EXPECT_EQ(h.heard.back().lastCommitReason, CommitReason::debounceTimeout());

  // A timeout with nothing left to commit says nothing.
  h.layer.processPartialText("");
  EXPECT_EQ(h.layer.committedText(), "hello there");
  // Counted after the empty partial, which is itself reported and starts a timeout of its own.
  const size_t before = h.heard.size();
  h.fire();
  EXPECT_EQ(h.heard.size(), before);
}

TEST(PunctuationCommitLayerTest, ALaterPartialWinsOverADueTimeout) {
  Harness h;
  h.layer.processPartialText("first words");
  // The copy carries the generation of the first partial; the second raises it, so running the
  // copy changes nothing.
  auto stale = h.clock->fire;  // its sleep has ended, its commit has not run yet
  h.layer.processPartialText("first words and more");
  stale();
  EXPECT_EQ(h.layer.committedText(), "");
  EXPECT_EQ(h.layer.ghostText(), "first words and more");
  h.fire();
  EXPECT_EQ(h.layer.committedText(), "first words and more");
}

TEST(PunctuationCommitLayerTest, WithoutCommitOnTimeoutTheGhostStays) {
  Harness h(false);
  h.layer.processPartialText("waiting");
  // No call was ever scheduled, so there is nothing to run.
  h.fire();
  EXPECT_EQ(h.layer.ghostText(), "waiting");
  EXPECT_EQ(h.layer.committedText(), "");
}

TEST(PunctuationCommitLayerTest, EndOfUtteranceAndManualCommitJoinTheGhost) {
  {
    Harness h;
    h.layer.processPartialText("Hello");
    h.layer.processEOU();
    // This does not begin with "Hello", so it is new text, and totalText shows the same space that
    // the commit below puts into committedText.
    auto u = h.layer.processPartialText("world");
    EXPECT_EQ(u.committedText, "Hello");
    EXPECT_EQ(u.ghostText, "world");
    EXPECT_EQ(u.totalText, "Hello world");  // the words stay apart before the commit too
    ASSERT_FALSE(h.heard.empty());
    EXPECT_EQ(h.heard.back().totalText, "Hello world");
    u = h.layer.processEOU();
    EXPECT_EQ(u.committedText, "Hello world");
    EXPECT_EQ(u.totalText, "Hello world");
    EXPECT_EQ(u.lastCommitReason, CommitReason::endOfUtterance());
  }
  {
    Harness h;
    h.layer.processPartialText("Hello. world");
    EXPECT_EQ(h.layer.committedText(), "Hello. ");
    auto u = h.layer.manualCommit();
    // No space is added, since the committed text already ends in one.
    EXPECT_EQ(u.committedText, "Hello. world");
    EXPECT_EQ(u.ghostText, "");
    EXPECT_EQ(u.lastCommitReason, CommitReason::manualCommit());
    EXPECT_FALSE(h.clock->pending);
  }
  {
    Harness h;  // with nothing to commit the callback still hears of the request
    auto u = h.layer.processEOU();
    ASSERT_EQ(h.heard.size(), 1u);
    EXPECT_EQ(h.heard[0].lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(u.totalText, "");
  }
}

TEST(PunctuationCommitLayerTest, ResetClearsAndTellsTheCallback) {
  Harness h;
  h.layer.processPartialText("One. two");
  h.layer.reset();
  ASSERT_EQ(h.heard.size(), 2u);
  EXPECT_EQ(h.heard[1].committedText, "");
  EXPECT_EQ(h.heard[1].ghostText, "");
  EXPECT_EQ(h.heard[1].totalText, "");
  EXPECT_FALSE(h.heard[1].lastCommitReason.has_value());
  EXPECT_FALSE(h.clock->pending);
  // What was committed before the reset is new text again afterwards.
  auto u = h.layer.processPartialText("One. two");
  EXPECT_EQ(u.committedText, "One. ");
}

TEST(PunctuationCommitLayerTest, CanonicallyEquivalentTextMatches) {
  // The mark given decomposed matches the composed character in the text.
  Harness h(true, {"\u00E9"});  // é
  // Normalising turns e and the combining accent into one two-byte character equal to the mark;
  // the space after it lets it commit, so the committed source is "café " in composed form.
  auto u = h.layer.processPartialText("caf" "e\u0301" " ok");
  EXPECT_EQ(u.committedText, "caf\u00E9 ");
  // A repeat in the other form is recognised as already committed.
  u = h.layer.processPartialText("caf\u00E9 ok more");
  EXPECT_EQ(u.committedText, "caf\u00E9 ");
  EXPECT_EQ(u.ghostText, "ok more");
}

TEST(PunctuationCommitLayerTest, ACallbackMayCallBackIntoTheLayer) {
  Harness h;
  std::string seen;
  // Replaces the harness's callback. committedText() takes the state lock on the delivering
  // thread, so this would hang if the layer still held it.
  h.layer.setUpdateCallback([&](const CommitLayerUpdate&) { seen = h.layer.committedText(); });
  h.layer.processPartialText("Done. next");
  EXPECT_EQ(seen, "Done. ");
}

TEST(PunctuationCommitLayerTest, TheThreadClockCommitsAfterTheTimeout) {
  PunctuationCommitLayer layer(0.01, kMarks, true);
  // Shared with the callback: the clock's thread may still be inside it when
  // the test returns.
  auto committed = std::make_shared<std::promise<CommitLayerUpdate>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto f = committed->get_future();
  layer.setUpdateCallback([committed, done](const CommitLayerUpdate& u) {
    // The first update, for the partial itself, has no reason and is passed over. A promise can be
    // set only once, which the exchange guards.
    if (u.lastCommitReason == CommitReason::debounceTimeout() && !done->exchange(true)) committed->set_value(u);
  });
  layer.processPartialText("quiet now");
  ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(f.get().committedText, "quiet now");
}

TEST(PunctuationCommitLayerTest, DestroyingTheLayerWaitsForAnUpdateBeingDelivered) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  auto layer = std::make_unique<PunctuationCommitLayer>(0.0, kMarks, true);
  layer->setUpdateCallback([&](const CommitLayerUpdate& u) {
    // processPartialText reports on the test's own thread first; blocking there would keep it from
    // ever reaching the release.
    if (u.lastCommitReason != CommitReason::debounceTimeout()) return;
    entered.set_value();
    released.wait();
    finished = true;
  });
  layer->processPartialText("quiet now");
  entered.get_future().wait();
  // Another thread has to release the callback, as this one is about to block in the layer's
  // destructor, which waits for the delivery lock.
  std::thread releaser([&] { release.set_value(); });
  layer.reset();
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(PunctuationCommitLayerTest, ALayerDestroyedWithATimeoutPendingIsQuiet) {
  // With a zero timeout the call may come before, during or after the destruction; repeating gives
  // different orders a chance. There is nothing to compare: the test passes if no round crashes or
  // hangs.
  for (int i = 0; i < 20; ++i) {
    auto layer = std::make_unique<PunctuationCommitLayer>(0.0, kMarks, true);
    layer->setUpdateCallback([](const CommitLayerUpdate&) {});
    layer->processPartialText("gone soon");
    layer.reset();
  }
}

}  // namespace
}  // namespace voxlet
