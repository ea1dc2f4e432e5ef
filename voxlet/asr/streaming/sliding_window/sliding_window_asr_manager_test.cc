// The sliding-window recognizer on the Parakeet recognizer itself, with the
// audio-coded stand-in models: each word is one 80 ms frame at level id / 1000.
#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/parakeet/testing/scripted_parakeet.h"
#include "voxlet/asr/streaming/testing/streaming_standins.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

using testing::monoBuffer;

std::vector<int64_t> idsFrom(int64_t first, size_t count) {
  std::vector<int64_t> ids;
  for (size_t i = 0; i < count; ++i) ids.push_back(first + static_cast<int64_t>(i));
  return ids;
}

std::string textOf(const std::vector<int64_t>& ids) {
  std::string text;
  for (int64_t id : ids) text += (text.empty() ? "w" : " w") + std::to_string(id);
  return text;
}

std::vector<std::string> wordsIn(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The stand-in reads whole 80 ms frames of the window, so these windows start
// on frame boundaries: 10.24 s chunks with 1.92 s of context on each side.
SlidingWindowAsrConfig frameAligned() {
  SlidingWindowAsrConfig c;
  c.chunkSeconds = 10.24;
  c.leftContextSeconds = 1.92;
  c.rightContextSeconds = 1.92;
  return c;
}

class SlidingWindowAsrManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::registerAudioCodedKernels();
    testing::writeAudioCodedModelSet(folder.path(), "v3");
    failure->clear();
  }
  void TearDown() override { failure->clear(); }
  AsrModels models() { return AsrModels::loadLocal(folder.path(), AsrModelVersion::v3); }
  std::unique_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = frameAligned()) {
    auto m = std::make_unique<SlidingWindowAsrManager>(config);
    m->loadModels(models());
    m->startStreaming(AudioSource::microphone);
    return m;
  }
  static void stream(SlidingWindowAsrManager& m, const std::vector<float>& samples, size_t piece) {
    for (size_t at = 0; at < samples.size(); at += piece)
      m.streamAudio(monoBuffer(samples, at, std::min(piece, samples.size() - at)));
  }

  testing::TempFolder folder;
  std::shared_ptr<testing::FailureSwitch> failure = testing::FailureSwitch::named("sliding-window-encoder");
};

TEST_F(SlidingWindowAsrManagerTest, TheSameTextWhateverTheCallSizes) {
  const int64_t total = 40 * 16000;
  const auto ids = idsFrom(100, 200);
  const auto speech = testing::levelSpeech(ids, total);
  const size_t spoken = static_cast<size_t>((total / 1280 - 13) / 6 + 1);  // words that fit
  const std::string expected = textOf(std::vector<int64_t>(ids.begin(), ids.begin() + static_cast<long>(spoken)));
  for (size_t piece : {size_t{1600}, size_t{4096}, size_t{16000}, speech.size()}) {
    auto m = started();
    auto updates = m->transcriptionUpdates();
    stream(*m, speech, piece);
    EXPECT_EQ(m->finish(), expected) << "pieces of " << piece;
    // One update per window: three while streaming (ending at 12.16 s, 22.4 s
    // and 32.64 s) and the flush.
    int count = 0;
    while (auto u = updates.tryNext()) {
      ++count;
      EXPECT_EQ(u->tokens().size(), u->tokenIds.size());
    }
    EXPECT_EQ(count, 4) << piece;
    EXPECT_EQ(m->processedChunks(), 4);
    EXPECT_EQ(m->failedWindowCount(), 0);
  }
}

TEST_F(SlidingWindowAsrManagerTest, UpdatesCarryTheWindowsAndTheirConfirmation) {
  auto m = started();
  auto updates = m->transcriptionUpdates();
  const auto speech = testing::levelSpeech(idsFrom(300, 100), 20 * 16000);
  stream(*m, speech, 8000);
  const std::string text = m->finish();
  auto first = updates.tryNext();
  auto second = updates.tryNext();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(updates.tryNext());
  EXPECT_EQ(first->text.substr(0, 9), "w300 w301");
  EXPECT_TRUE(first->isConfirmed);  // 13 s of context and confident tokens
  ASSERT_FALSE(first->tokenTimings.empty());
  EXPECT_NEAR(first->tokenTimings[0].startTime, 12 * 0.08, 0.09);
  // The flush window starts at 7.84 s: its tokens' times are from the stream's start.
  ASSERT_FALSE(second->tokenTimings.empty());
  EXPECT_GT(second->tokenTimings[0].startTime, 10.0);
  EXPECT_EQ(m->confirmedTranscript() + " " + m->volatileTranscript(), text);
}

TEST_F(SlidingWindowAsrManagerTest, ShortStreamsAndNoAudio) {
  {
    auto m = started();
    EXPECT_EQ(m->finish(), "");
    EXPECT_EQ(m->finish(), "");  // finishing again repeats on the same state
  }
  {
    auto m = started();
    auto updates = m->transcriptionUpdates();
    stream(*m, testing::levelSpeech({120, 121, 122}, 5 * 16000), 1000);
    EXPECT_EQ(m->finish(), "w120 w121 w122");
    auto only = updates.tryNext();
    ASSERT_TRUE(only);
    EXPECT_FALSE(only->isConfirmed);  // five seconds are too little context
    EXPECT_EQ(m->volatileTranscript(), "w120 w121 w122");
  }
}

TEST_F(SlidingWindowAsrManagerTest, AudioStreamedBeforeTheStartWaitsForIt) {
  SlidingWindowAsrManager m;
  const auto speech = testing::levelSpeech({130, 131}, 3 * 16000);
  stream(m, speech, 4000);
  try {
    m.startStreaming(AudioSource::system);
    FAIL();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
  }
  m.loadModels(models());
  m.startStreaming(AudioSource::system);
  EXPECT_EQ(m.source(), AudioSource::system);
  try {
    m.startStreaming(AudioSource::system);  // one reader of the input at a time
    FAIL();
  } catch (const SlidingWindowAsrError& e) {
    EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::streamAlreadyExists);
  }
  EXPECT_EQ(m.finish(), "w130 w131");
  m.streamAudio(monoBuffer(speech, 0, 1000));  // after the end: dropped, never an error
}

TEST_F(SlidingWindowAsrManagerTest, AFailedWindowIsSkippedAndStreamingGoesOn) {
  testing::wrapWithFailureSwitch(folder / "Encoder.mlmodelc", "sliding-window-encoder");
  const int64_t total = 40 * 16000;
  const auto ids = idsFrom(100, 200);
  const auto speech = testing::levelSpeech(ids, total);
  auto clean = started();
  stream(*clean, speech, 16000);
  const std::string cleanText = clean->finish();

  failure->arm(1, 1);  // the second window's encoder fails
  auto m = started();
  auto updates = m->transcriptionUpdates();
  stream(*m, speech, 16000);
  const std::string text = m->finish();
  EXPECT_EQ(failure->tripped(), 1);
  EXPECT_EQ(m->failedWindowCount(), 1);
  EXPECT_EQ(m->processedChunks(), 3);
  int count = 0;
  while (updates.tryNext()) ++count;
  EXPECT_EQ(count, 3);  // a failed window gives no update
  // What the failed window would have added (10.24 s to 20.48 s) is missing;
  // the first window's words and everything after 25 s are as without the failure.
  const auto words = wordsIn(text), cleanWords = wordsIn(cleanText);
  EXPECT_LT(words.size(), cleanWords.size());
  const auto at = [](const std::vector<std::string>& w, const std::string& word) {
    return std::find(w.begin(), w.end(), word) - w.begin();
  };
  const auto firstWindowEnd = at(cleanWords, "w113");  // frame 12 + 6 x 13 = 90: 7.2 s
  EXPECT_TRUE(std::equal(cleanWords.begin(), cleanWords.begin() + firstWindowEnd, words.begin()));
  const auto late = at(cleanWords, "w151");  // frame 318: 25.4 s
  ASSERT_LT(late, std::ssize(cleanWords));
  ASSERT_LT(at(words, "w151"), std::ssize(words));
  EXPECT_TRUE(std::equal(cleanWords.begin() + late, cleanWords.end(), words.begin() + at(words, "w151"),
                         words.end()));
}

TEST_F(SlidingWindowAsrManagerTest, WhenEveryWindowFailsFinishThrows) {
  testing::wrapWithFailureSwitch(folder / "Encoder.mlmodelc", "sliding-window-encoder");
  failure->arm(1000);
  auto m = started();
  stream(*m, testing::levelSpeech(idsFrom(100, 50), 20 * 16000), 16000);
  try {
    m->finish();
    FAIL();
  } catch (const SlidingWindowAsrError& e) {
    EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
    EXPECT_EQ(std::string(e.what()).rfind("Model processing failed: ", 0), 0u);
  }
  EXPECT_EQ(m->failedWindowCount(), 2);
}

TEST_F(SlidingWindowAsrManagerTest, ANewReaderTakesTheUpdatesAndAnOldOneGoingAwayDoesNotSilenceIt) {
  auto m = started();
  auto first = std::make_unique<SlidingWindowUpdates>(m->transcriptionUpdates());
  auto second = m->transcriptionUpdates();
  first.reset();  // the old reader stops after the new one took over
  stream(*m, testing::levelSpeech(idsFrom(100, 50), 20 * 16000), 16000);
  m->finish();
  int count = 0;
  while (second.tryNext()) ++count;
  EXPECT_EQ(count, 2);
}

TEST_F(SlidingWindowAsrManagerTest, ReadsAndResetDoNotWaitForAWindow) {
  testing::wrapWithFailureSwitch(folder / "Encoder.mlmodelc", "sliding-window-encoder");
  auto m = started();
  failure->hold();
  // Just over one window (12.16 s): it is the only one before the flush.
  stream(*m, testing::levelSpeech(idsFrom(100, 50), 195200), 16000);
  ASSERT_TRUE(failure->waitUntilHeld());
  // The window's recognizer stands still; the manager answers meanwhile.
  auto reads = std::async(std::launch::async, [&] {
    const bool empty = m->volatileTranscript().empty() && m->confirmedTranscript().empty();
    const bool none = m->processedChunks() == 0;
    m->reset();
    return empty && none;
  });
  const bool answered = reads.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  failure->release();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(reads.get());
  // The window belonged to the audio the reset threw away: it leaves no trace.
  EXPECT_EQ(m->finish(), "");
  EXPECT_EQ(m->processedChunks(), 0);
  EXPECT_EQ(m->volatileTranscript(), "");
}

TEST_F(SlidingWindowAsrManagerTest, ResetAndCancel) {
  auto m = started();
  auto updates = m->transcriptionUpdates();
  stream(*m, testing::levelSpeech(idsFrom(100, 50), 14 * 16000), 16000);
  m->finish();
  EXPECT_FALSE(m->volatileTranscript().empty());
  m->reset();
  EXPECT_EQ(m->volatileTranscript(), "");
  EXPECT_EQ(m->confirmedTranscript(), "");
  EXPECT_EQ(m->processedChunks(), 0);
  EXPECT_EQ(m->finish(), "");

  auto n = started();
  auto live = n->transcriptionUpdates();
  n->cancel();
  stream(*n, testing::levelSpeech(idsFrom(100, 50), 14 * 16000), 16000);
  EXPECT_FALSE(live.next(std::chrono::seconds(30)));  // the stream has ended
  n->cleanup();
  EXPECT_THROW(n->startStreaming(AudioSource::microphone), ASRError);
}

}  // namespace
}  // namespace voxlet
