#include "src/platform/speech/recognition_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace corvel::platform {
namespace {

// Reports one final result per appended block holding the block's first
// sample as text, and throws on a block starting with a negative sample.
class CountingDecoder final : public SpeechDecoder {
 public:
  explicit CountingDecoder(std::atomic<bool>* released) : released_(released) {}
  ~CountingDecoder() override { *released_ = true; }
  void accept(std::span<const float> samples, std::vector<SpeechResult>& out) override {
    if (samples[0] < 0) throw std::runtime_error("broken");
    out.push_back({true, {{std::to_string(static_cast<int>(samples[0])), std::nullopt, std::nullopt}}});
  }
  void finish(std::vector<SpeechResult>& out) override { out.push_back({true, {{"end", std::nullopt, std::nullopt}}}); }

 private:
  std::atomic<bool>* released_;
};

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
  Collected collected;
  {
    RecognitionTask task(std::make_unique<CountingDecoder>(&released), collected.handlers());
    const float block[1] = {5};
    task.append(block);
  }
  EXPECT_EQ(collected.texts, (std::vector<std::string>{"5", "end"}));
}

}  // namespace
}  // namespace corvel::platform
