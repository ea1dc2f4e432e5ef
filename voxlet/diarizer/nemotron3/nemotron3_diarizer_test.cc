#include "voxlet/diarizer/nemotron3/nemotron3_diarizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/diarizer/testing/conversation_fixture.h"
#include "voxlet/diarizer/nemotron3/testing/nemotron3_test_support.h"

namespace voxlet {
namespace nemotron3_diarizer_test {

using namespace voxlet::testing;

// The folder is static, so each model set is written once per test process and later calls load
// the files already there. The check looks for the model file itself, not just its directory.
Nemotron3Models standInModels(const Nemotron3Config& config) {
  registerNemotron3Kernels();
  static TempFolder folder;
  const fs::path dir = folder / config.modelFileName;
  if (!fs::exists(dir / config.modelFileName)) writeNemotron3Folder(dir, config);
  return Nemotron3Models::load(config, dir);
}

std::vector<float> joined(const std::vector<Nemotron3ChunkResult>& results, int64_t* frames = nullptr) {
  std::vector<float> out;
  int64_t n = 0;
  for (const auto& r : results) {
    out.insert(out.end(), r.probabilities.begin(), r.probabilities.end());
    n += r.frameCount;
    EXPECT_EQ(r.probabilities.size(), static_cast<size_t>(r.frameCount * 8));
  }
  if (frames) *frames = n;
  return out;
}

std::span<const float> head(double seconds) {
  const auto& x = conversation().samples;
  return std::span<const float>(x).first(std::min(x.size(), static_cast<size_t>(seconds * 16000)));
}

TEST(Nemotron3DiarizerTest, StreamingResultsArriveChunkByChunk) {
  const auto low = Nemotron3Config::low();
  Nemotron3Diarizer d(low, standInModels(low));
  EXPECT_TRUE(d.finishStream().empty());  // no audio at all
  EXPECT_TRUE(d.finishStream().empty());
  EXPECT_THROW(d.appendAudio(head(1)), Nemotron3Error);  // finished until reset
  d.reset();

  const auto audio = head(3);
  d.appendAudio(audio.first(16000));
  EXPECT_TRUE(d.processBufferedAudio().empty());
  // One second of audio completes no chunk; with 736 more samples, 16736 in all, the first core
  // and its right context are there.
  d.appendAudio(audio.subspan(16000, 736));
  auto first = d.processBufferedAudio();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].frameCount, 72);
  EXPECT_EQ(first[0].numSpeakers, 8);
  EXPECT_EQ(d.streamedFrameCount(), 72);
  d.appendAudio(audio.subspan(16736));
  // The results are dropped because the checks below read the running frame counter.
  d.processBufferedAudio();
  auto last = d.finishStream();
  EXPECT_TRUE(d.isStreamFinished());
  // Every 10 ms frame of the stream was reported, no more.
  EXPECT_EQ(d.streamedFrameCount(), static_cast<int64_t>((audio.size() + 112) / 160 + 1));
  EXPECT_TRUE(d.finishStream().empty());
  EXPECT_TRUE(d.processBufferedAudio().empty());
}

TEST(Nemotron3DiarizerTest, StreamingInAnyPiecesMatchesTheWholeRecording) {
  for (const auto& config : {Nemotron3Config::low(), Nemotron3Config::fast(), *Nemotron3Config::preset("fast32-split")}) {
    SCOPED_TRACE(config.modelFileName);
    Nemotron3Diarizer d(config, standInModels(config));
    const auto audio = head(12.3);
    const auto [whole, frames] = d.processComplete(audio);
    // For 196800 samples this is 196912 / 160 = 1230, plus 1, so 1231 frames.
    EXPECT_EQ(frames, static_cast<int64_t>((audio.size() + 112) / 160 + 1));
    EXPECT_GT(d.lastProfile().chunkCount, 0);
    EXPECT_GT(d.lastProfile().totalSeconds, 0);
    EXPECT_EQ(d.streamedFrameCount(), 0);
    // Neither size is a multiple of 160, so the cuts fall inside frames and the frontend has to
    // carry samples over between calls.
    for (size_t piece : {4096u, 1000u}) {
      d.reset();
      std::vector<Nemotron3ChunkResult> results;
      for (size_t at = 0; at < audio.size(); at += piece) {
        d.appendAudio(audio.subspan(at, std::min(piece, audio.size() - at)));
        auto some = d.processBufferedAudio();
        results.insert(results.end(), some.begin(), some.end());
      }
      auto rest = d.finishStream();
      results.insert(results.end(), rest.begin(), rest.end());
      int64_t streamed = 0;
      EXPECT_EQ(joined(results, &streamed), whole) << piece;
      EXPECT_EQ(streamed, frames);
    }
  }
}

TEST(Nemotron3DiarizerTest, ResetStartsOverLikeANewDiarizer) {
  const auto fast = Nemotron3Config::fast();
  Nemotron3Diarizer used(fast, standInModels(fast)), fresh(fast, standInModels(fast));
  used.appendAudio(head(8));
  used.finishStream();
  used.reset();
  EXPECT_EQ(used.state(), Nemotron3StreamingState(fast));
  for (auto* d : {&used, &fresh}) d->appendAudio(head(6));
  EXPECT_EQ(joined(used.processBufferedAudio()), joined(fresh.processBufferedAudio()));
  EXPECT_EQ(used.state(), fresh.state());
}

TEST(Nemotron3DiarizerTest, ASpeechMaskSkipsSilentChunks) {
  const auto low = Nemotron3Config::low();
  Nemotron3Diarizer d(low, standInModels(low));
  const auto audio = head(1);
  auto [probs, frames] = d.processComplete(audio);
  EXPECT_EQ(frames, 101);
  auto [silent, silentFrames] = d.processComplete(audio, std::vector<bool>(101, false));
  EXPECT_EQ(silentFrames, 101);
  EXPECT_EQ(std::count(silent.begin(), silent.end(), 0.0f), 101 * 8);
  EXPECT_EQ(d.lastProfile().chunkCount, 0);
  EXPECT_EQ(d.lastProfile().skippedChunks, 2);
  // Skipped chunks bypass the state update, so the cache and FIFO are still those of a fresh
  // stream.
  EXPECT_EQ(d.state(), Nemotron3StreamingState(low));

  // A mask that ends early skips every chunk whose core lies beyond it.
  const auto longer = head(4);
  // The cores are [0, 72), [72, 144) and so on. The second still finds speech in frames 72 to 99
  // and runs; the third starts at 144, past the mask's end, so all from there on is zero: 401 -
  // 144 = 257 frames.
  std::vector<bool> mask(100, true);
  auto [masked, maskedFrames] = d.processComplete(longer, mask);
  EXPECT_EQ(d.lastProfile().chunkCount, 2);
  EXPECT_EQ(maskedFrames, 401);
  EXPECT_EQ(std::count(masked.begin() + 144 * 8, masked.end(), 0.0f), (401 - 144) * 8);
}

TEST(Nemotron3DiarizerTest, StepRunsOneChunkOutsideTheStream) {
  const auto low = Nemotron3Config::low();
  Nemotron3Diarizer d(low, standInModels(low));
  Nemotron3StreamingFrontend frontend(low);
  frontend.appendAudio(head(2));
  auto chunk = frontend.nextChunk(false);
  ASSERT_TRUE(chunk);
  auto result = d.step(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
  EXPECT_EQ(result.frameCount, 72);
  // The chunk's 72 output frames correspond to 9 encoder rows, 8 frames to a row, and those rows
  // now sit in the FIFO.
  EXPECT_EQ(d.state().fifoLength, 9);
  EXPECT_EQ(d.streamedFrameCount(), 0);
  EXPECT_EQ(d.frontend().samplesReceived(), 0);
}

TEST(Nemotron3DiarizerTest, SegmentsFromProbabilities) {
  // Two slots, six frames of 0.5 s.
  const std::vector<float> p = {0.9f, 0.5f, 0.9f, 0.5f, 0.2f, 0.6f, 0.9f, 0.6f, 0.9f, 0.6f, 0.9f, 0.2f};
  // Slot 0 is above 0.5 in frames 0 to 1 and 3 to 5, slot 1 in frames 2 to 4. Slot 1's opening
  // values equal the threshold and do not count.
  auto segments = Nemotron3Diarizer::segments(p, 6, 2, 0.5f, 0.5f, 0.0f);
  EXPECT_EQ(segments, (std::vector<Nemotron3Segment>{{0, 0.0f, 1.0f}, {1, 1.0f, 2.5f}, {0, 1.5f, 3.0f}}));
  // A run of exactly the minimum duration stays, a shorter one goes.
  EXPECT_EQ(Nemotron3Diarizer::segments(p, 6, 2, 0.5f, 0.5f, 1.5f),
            (std::vector<Nemotron3Segment>{{1, 1.0f, 2.5f}, {0, 1.5f, 3.0f}}));
  EXPECT_TRUE(Nemotron3Diarizer::segments(std::vector<float>(12, 0.5f), 6, 2, 0.5f, 0.5f, 0.0f).empty());
  // Counts beyond the values given read nothing outside them.
  EXPECT_EQ(Nemotron3Diarizer::segments(p, 60, 2, 0.5f, 0.5f, 0.0f).size(), 3u);
  EXPECT_TRUE(Nemotron3Diarizer::segments(p, 6, 0, 0.5f, 0.5f, 0.0f).empty());
}

TEST(Nemotron3DiarizerTest, AFailingPassLosesOnlyItsOwnChunk) {
  const auto fast = Nemotron3Config::fast();
  Nemotron3Diarizer d(fast, standInModels(fast));
  std::vector<float> audio(head(6).begin(), head(6).end());
  audio[static_cast<size_t>(3.5 * 16000)] = NAN;  // the model answers NaN for the chunk holding it
  d.appendAudio(audio);
  EXPECT_THROW(d.processBufferedAudio(), Nemotron3Error);
  // Sample 56000 falls in frame 350, inside the fifth core [288, 360), so four chunks finish
  // before the error.
  EXPECT_EQ(d.streamedFrameCount(), 4 * 72);  // the chunks before stayed counted
  // Four chunks of 9 rows each; the failed pass threw before the state update and added none.
  EXPECT_EQ(d.state().fifoLength, 36);

  // Their results are not lost: the next call hands them out first, then
  // goes on after the failed chunk, which alone is missing.
  Nemotron3Diarizer reference(fast, standInModels(fast));
  reference.appendAudio(head(6));
  const auto expected = reference.processBufferedAudio();
  // The failed chunk has index 4, so at least one more is needed to show that processing goes on
  // after it.
  ASSERT_GE(expected.size(), 6u);
  const auto later = d.processBufferedAudio();
  ASSERT_EQ(later.size(), expected.size() - 1);
  for (size_t i = 0; i < later.size(); ++i) {
    const auto& want = expected[i < 4 ? i : i + 1];
    EXPECT_EQ(later[i].frameCount, want.frameCount) << i;
    // Later chunks ran without the failed chunk's rows in the FIFO, so their probabilities may
    // differ from the reference and just their frame counts are compared.
    if (i < 4) {
      EXPECT_EQ(later[i].probabilities, want.probabilities) << i;
    }
  }
  int64_t received = 0;
  for (const auto& r : later) received += r.frameCount;
  EXPECT_EQ(received, d.streamedFrameCount());

  // A failure while finishing keeps them too, for the next finishStream.
  Nemotron3Diarizer f(fast, standInModels(fast));
  f.appendAudio(audio);
  EXPECT_THROW(f.finishStream(), Nemotron3Error);
  EXPECT_TRUE(f.isStreamFinished());
  // On a finished stream this call hands out kept results and runs no further chunk, hence exactly
  // the four from before the failure.
  const auto kept = f.finishStream();
  EXPECT_EQ(kept.size(), 4u);
  EXPECT_TRUE(f.finishStream().empty());
  f.reset();
  EXPECT_TRUE(f.finishStream().empty());
}

}  // namespace nemotron3_diarizer_test
}  // namespace voxlet
