/*
 * Exercises RecognitionTask with two scripted decoders, one that can throw and one that sleeps
 * over each block. Each decoded block becomes a final result whose text is the block's first
 * sample, and finish() adds "end", so the collected list shows which blocks were decoded, in what
 * order, and whether the decoder was finished. Collected gathers these texts from the task's
 * thread for the test to compare.
 */
#include "src/platform/speech/recognition_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace corvel::platform {
namespace {

// Reports one final result per appended block holding the block's first
// sample as text, and throws on a block starting with a negative sample.
class CountingDecoder final : public SpeechDecoder {
 public:
  explicit CountingDecoder(std::atomic<bool>* released) : released_(released) {}
  // Runs on the task's thread when the task ends, while the test reads the flag from its own
  // thread, hence the atomic.
  ~CountingDecoder() override { *released_ = true; }
  void accept(std::span<const float> samples, std::vector<SpeechResult>& out) override {
    // Reading the first sample needs a block that is not empty; append() drops empty ones before
    // they are queued.
    if (samples[0] < 0) throw std::runtime_error("broken");
    out.push_back({true, {{std::to_string(static_cast<int>(samples[0])), std::nullopt, std::nullopt}}});
  }
  void finish(std::vector<SpeechResult>& out) override { out.push_back({true, {{"end", std::nullopt, std::nullopt}}}); }

 private:
  std::atomic<bool>* released_;
};

// The handler keeps a pointer to this object, so it must outlive the task; the tests declare it
// first so that it is destroyed last.
struct Collected {
  std::mutex mutex;
  std::vector<std::string> texts;
  SpeechTaskHandlers handlers() {
    return {[this](const SpeechResult& r) {
      std::lock_guard lock(mutex);
      texts.push_back(r.plainText());
    }};
  }
};

TEST(RecognitionTask, DeliversEveryResultInOrderBeforeFinishReturns) {
  std::atomic<bool> released = false;
  Collected collected;
  RecognitionTask task(std::make_unique<CountingDecoder>(&released), collected.handlers());
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    const float block[2] = {static_cast<float>(i), 0};
    task.append(block);
    expected.push_back(std::to_string(i));
  }
  task.append({});  // nothing to decode
  task.finishThroughEndOfInput();
  expected.push_back("end");
  // Read without the mutex: finishing has joined the task's thread, so nothing can write to the
  // list any more.
  EXPECT_EQ(collected.texts, expected);
  EXPECT_TRUE(released) << "the decoder is given back when the task ends";
  const float late[1] = {7};
  task.append(late);
  task.finishThroughEndOfInput();
  EXPECT_EQ(collected.texts.size(), expected.size());
}

TEST(RecognitionTask, AFailingDecoderEndsTheTaskQuietly) {
  std::atomic<bool> released = false;
  Collected collected;
  {
    RecognitionTask task(std::make_unique<CountingDecoder>(&released), collected.handlers());
    // Blocks 1 and 2 are delivered and -1 throws. Block 3 is dropped whether it was queued before
    // the failure, as the queue is cleared, or appended after it, as the input has ended. The
    // decoder's finish() is skipped too, so no "end" appears.
    for (float first : {1.0f, 2.0f, -1.0f, 3.0f}) {
      const float block[1] = {first};
      task.append(block);
    }
    task.finishThroughEndOfInput();
    EXPECT_EQ(collected.texts, (std::vector<std::string>{"1", "2"}));
  }
  EXPECT_TRUE(released);
}

TEST(RecognitionTask, DestroyingWithoutFinishingStillDeliversWhatWasAppended) {
  std::atomic<bool> released = false;
  // The inner scope makes the destructor the only thing that finishes the task before the list is
  // checked.
  Collected collected;
  {
    RecognitionTask task(std::make_unique<CountingDecoder>(&released), collected.handlers());
    const float block[1] = {5};
    task.append(block);
  }
  EXPECT_EQ(collected.texts, (std::vector<std::string>{"5", "end"}));
}

// Takes `pause` over every block, as a recognizer that has fallen behind.
class SlowDecoder final : public SpeechDecoder {
 public:
  explicit SlowDecoder(std::chrono::milliseconds pause) : pause_(pause) {}
  void accept(std::span<const float> samples, std::vector<SpeechResult>& out) override {
    std::this_thread::sleep_for(pause_);
    out.push_back({true, {{std::to_string(static_cast<int>(samples[0])), std::nullopt, std::nullopt}}});
  }
  void finish(std::vector<SpeechResult>& out) override { out.push_back({true, {{"end", std::nullopt, std::nullopt}}}); }

 private:
  std::chrono::milliseconds pause_;
};

// A finish with a deadline waits for the backlog no later than the deadline
// and leaves it decoding; a cancel drops the backlog, and what was decoded
// is still delivered in order, finalized.
TEST(RecognitionTask, ABoundedFinishLeavesTheBacklogDecodingAndACancelDropsIt) {
  using Clock = std::chrono::steady_clock;
  Collected collected;
  RecognitionTask task(std::make_unique<SlowDecoder>(std::chrono::milliseconds(20)), collected.handlers());
  // 500 blocks at 20 ms each need at least 10 s, so the 200 ms deadline below passes with at most
  // about 10 of them decoded.
  for (int i = 0; i < 500; ++i) {
    const float block[1] = {static_cast<float>(i)};
    task.append(block);
  }
  const auto asked = Clock::now();
  EXPECT_FALSE(task.finishThroughEndOfInput(asked + std::chrono::milliseconds(200)));
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(200));
  const float late[1] = {-7};
  task.append(late);  // the input has ended: not decoded
  task.cancel();
  const auto cancelled = Clock::now();
  task.finishThroughEndOfInput();
  // One block in decoding at most, not the 10 s of backlog.
  EXPECT_LT(Clock::now() - cancelled, std::chrono::milliseconds(2000));
  // The unbounded finish has already joined the thread, so the lock is uncontended here.
  std::lock_guard lock(collected.mutex);
  // At least one decoded block and the closing "end"; the upper bound shows that the cancel cut
  // the backlog short.
  ASSERT_GE(collected.texts.size(), 2u);
  EXPECT_LT(collected.texts.size(), 400u);
  // Stops before the last entry, which is "end". Entry i must be block i, so the decoded blocks
  // form an unbroken run from 0.
  for (std::size_t i = 0; i + 1 < collected.texts.size(); ++i) EXPECT_EQ(collected.texts[i], std::to_string(i));
  EXPECT_EQ(collected.texts.back(), "end");
}

TEST(RecognitionTask, ABoundedFinishThatCatchesUpHasDeliveredEverything) {
  Collected collected;
  RecognitionTask task(std::make_unique<SlowDecoder>(std::chrono::milliseconds(1)), collected.handlers());
  for (int i = 0; i < 20; ++i) {
    const float block[1] = {static_cast<float>(i)};
    task.append(block);
  }
  // 20 blocks of about 1 ms finish far inside the 30 s, so the wait ends because the task did.
  // This form does not join the thread; the destructor does that later.
  EXPECT_TRUE(task.finishThroughEndOfInput(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  std::lock_guard lock(collected.mutex);
  // 20 blocks and the "end" from finish().
  EXPECT_EQ(collected.texts.size(), 21u);
  EXPECT_EQ(collected.texts.back(), "end");
}

}  // namespace
}  // namespace corvel::platform
