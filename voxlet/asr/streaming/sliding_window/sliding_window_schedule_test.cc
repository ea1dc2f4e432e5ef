/*
 * Checks where a stream's windows fall, that the sample buffer stays bounded, and the presets,
 * validation and error texts of the configuration. The schedule tests drive the schedule as the
 * recognizer does: append, take and advance past windows until none is ready, then flush. No model
 * runs and the samples are zeros, since only positions and counts matter. The expected positions
 * rest on a default chunk of 11 s with 2 s of context on each side at 16 kHz.
 */
#include "voxlet/asr/streaming/sliding_window/sliding_window_schedule.h"

#include <gtest/gtest.h>

#include "voxlet/asr/streaming/sliding_window/sliding_window_asr_config.h"

namespace voxlet {
namespace {

using Window = SlidingWindowSchedule::Window;

// Every window of a stream of `seconds` of audio fed in pieces of `piece`
// samples, then flushed: (start, end, last, while streaming).
struct Seen {
  int64_t start, end;
  bool last;
  bool streaming;
  bool operator==(const Seen&) const = default;
};

// Both loops must advance past a window before asking again: the next-window calls are const, so
// without advance() they would return the same window forever.
std::vector<Seen> windowsOf(double seconds, int64_t piece = 16000,
                            const SlidingWindowAsrConfig& c = SlidingWindowAsrConfig::defaultConfig()) {
  SlidingWindowSchedule s(c.chunkSamples(), c.leftContextSamples(), c.rightContextSamples());
  std::vector<Seen> seen;
  const auto total = static_cast<int64_t>(seconds * 16000);
  std::vector<float> samples(static_cast<size_t>(piece), 0.0f);
  for (int64_t fed = 0; fed < total; fed += piece) {
    // The last piece is cut to what remains, so the stream length does not depend on the piece
    // size: 20000 samples in pieces of 16000 arrive as 16000 and 4000.
    s.append(std::span<const float>(samples.data(), static_cast<size_t>(std::min(piece, total - fed))));
    while (auto w = s.nextWindow()) {
      // The copy is taken before advance(), which may drop these samples from the buffer.
      EXPECT_EQ(static_cast<int64_t>(s.samples(*w).size()), w->endSample - w->startSample);
      seen.push_back({w->startSample, w->endSample, w->isLastChunk, true});
      s.advance(*w);
    }
  }
  while (auto w = s.nextFlushWindow()) {
    EXPECT_EQ(static_cast<int64_t>(s.samples(*w).size()), w->endSample - w->startSample);
    seen.push_back({w->startSample, w->endSample, w->isLastChunk, false});
    s.advance(*w);
  }
  return seen;
}

TEST(SlidingWindowScheduleTest, WindowsOfTheDefaultConfiguration) {
  constexpr int64_t S = 16000;
  struct Case {
    double seconds;
    std::vector<Seen> windows;
  };
  // At 23 s the second window would need 11 + 11 + 2 = 24 s to stream, so the flush emits it
  // without right context as 9 to 22. The last chunk then reaches back 13 s from the end, to 10.
  // With 24 s of input the second window streams in full.
  const Case cases[] = {
      {5, {{0, 5 * S, true, false}}},
      {13, {{0, 13 * S, false, true}, {0, 13 * S, true, false}}},
      {20, {{0, 13 * S, false, true}, {7 * S, 20 * S, true, false}}},
      {23, {{0, 13 * S, false, true}, {9 * S, 22 * S, false, false}, {10 * S, 23 * S, true, false}}},
      {24, {{0, 13 * S, false, true}, {9 * S, 24 * S, false, true}, {11 * S, 24 * S, true, false}}},
      {0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsOf(c.seconds), c.windows) << c.seconds << " s";
}

TEST(SlidingWindowScheduleTest, PieceSizeDoesNotMoveTheWindows) {
  const auto reference = windowsOf(61.3, 16000);
  // The largest piece holds the whole stream, so a single append has to release five streaming
  // windows in a row, ending at 13, 24, 35, 46 and 57 s.
  for (int64_t piece : {1, 777, 4096, 240000, 1000000}) EXPECT_EQ(windowsOf(61.3, piece), reference) << piece;
}

TEST(SlidingWindowScheduleTest, TheBufferStaysBoundedOnALongStream) {
  const auto c = SlidingWindowAsrConfig::defaultConfig();
  SlidingWindowSchedule s(c.chunkSamples(), c.leftContextSamples(), c.rightContextSamples());
  std::vector<float> second(16000, 0.0f);
  size_t most = 0;
  for (int i = 0; i < 600; ++i) {
    s.append(second);
    while (auto w = s.nextWindow()) s.advance(*w);
    most = std::max(most, s.bufferedSamples());
  }
  EXPECT_EQ(s.receivedSamples(), 600 * 16000);
  // The bound is 240000 + 176000 + 16000 = 432000 samples, or 27 s: one window, the extra chunk
  // the buffer keeps, and the piece just appended.
  EXPECT_LE(most, static_cast<size_t>(c.windowSamples() + c.chunkSamples() + 16000));
  s.reset();
  EXPECT_EQ(s.receivedSamples(), 0);
  EXPECT_EQ(s.nextWindowCenterStart(), 0);
}

TEST(SlidingWindowAsrConfigTest, PresetsAndValidation) {
  EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().windowSamples(), 240000);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming().windowSamples(), 240000);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.8);
  // A chunk of 1.5 s gives half its length, while 4 s gives 1.0 and not 2.0.
  EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.7).hypothesisChunkSeconds, 0.75);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(4, 0.7).hypothesisChunkSeconds, 1.0);
  EXPECT_NO_THROW(SlidingWindowAsrConfig::defaultConfig().validate());

  auto tooLong = SlidingWindowAsrConfig::defaultConfig();
  // The extra 0.0625 s is 1000 samples and exactly representable in binary, so the message shows
  // round figures.
  tooLong.chunkSeconds = 11.0625;
  try {
    tooLong.validate();
    FAIL();
  } catch (const SlidingWindowAsrError& e) {
    EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_STREQ(e.what(),
                 "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.0625s (241000 "
                 "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
  }
  // NaN fails every ordered comparison, so a plain "not greater than zero" test written as <= 0
  // would let it through.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    auto c = SlidingWindowAsrConfig::defaultConfig();
    c.chunkSeconds = bad;
    EXPECT_THROW(c.validate(), SlidingWindowAsrError) << bad;
  }

  const auto asr = SlidingWindowAsrConfig::defaultConfig().applying(Language::german).asrConfig();
  EXPECT_EQ(asr.encoderHiddenSize, 1024);
  EXPECT_EQ(asr.streamingThreshold, 480000);
  EXPECT_TRUE(asr.seamGapRepair);
  EXPECT_EQ(asr.tdtConfig, TdtConfig{});
  EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().applying(Language::german).language, Language::german);
}

// The factories that take a cause append its what() to a fixed prefix.
TEST(SlidingWindowAsrConfigTest, ErrorTexts) {
  const std::runtime_error cause("disk on fire");
  EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
               "A stream already exists for source: system");
  EXPECT_STREQ(SlidingWindowAsrError::modelProcessingFailed(cause).what(), "Model processing failed: disk on fire");
  EXPECT_STREQ(SlidingWindowAsrError::audioBufferProcessingFailed(cause).what(),
               "Audio buffer processing failed: disk on fire");
  EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(cause).what(), "Audio conversion failed: disk on fire");
  EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
  EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
}

}  // namespace
}  // namespace voxlet
