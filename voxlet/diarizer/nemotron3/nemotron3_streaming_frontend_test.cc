/*
 * Holds the streaming front end to the whole-recording path. Noise is fed to
 * Nemotron3StreamingFrontend in pieces of several sizes, and its chunks must equal those
 * Nemotron3FeatureLoader cuts from one spectrogram of the same samples. A second test steps one
 * stream past the exact sample counts at which a frame and a chunk become ready, then through its
 * padded end and a reset.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_streaming_frontend.h"

#include <gtest/gtest.h>

#include <random>

namespace voxlet {
namespace nemotron3_streaming_frontend_test {

// The fixed default seed makes repeated calls with the same n return the same samples, so a
// failure can be reproduced.
std::vector<float> noise(size_t n, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 0.2f);
  std::vector<float> x(n);
  for (auto& v : x) v = d(rng);
  return x;
}

std::vector<Nemotron3Chunk> wholeRecordingChunks(const Nemotron3Config& c, const std::vector<float>& audio) {
  auto mel = makeNemotron3MelSpectrogram(0.97f);
  auto r = mel->computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  // Cuts the buffer to melLength rows of 128 bins, so its size agrees with the featLength handed
  // to the loader.
  r.mel.resize(static_cast<size_t>(r.melLength * 128));
  Nemotron3FeatureLoader loader(c, r.mel, r.melLength, r.numFrames);
  std::vector<Nemotron3Chunk> out;
  while (auto chunk = loader.next()) out.push_back(*chunk);
  return out;
}

TEST(Nemotron3StreamingFrontendTest, StreamingInAnyPiecesGivesTheWholeRecordingsChunks) {
  Nemotron3Config withLeft = Nemotron3Config::fast();
  withLeft.chunkLeftContext = 2;
  for (const auto& config : {Nemotron3Config::low(), Nemotron3Config::ultraLow(), withLeft}) {
    // 16,736 is the exact count that completes the first "low" chunk, and 40,123 is no multiple of
    // the 160-sample hop.
    for (size_t samples : {16000u, 16736u, 40123u}) {
      const auto audio = noise(samples);
      const auto expected = wholeRecordingChunks(config, audio);
      // From one sample at a time, through exactly one hop, to a piece longer than any of the
      // recordings, which arrives in a single call.
      for (size_t piece : {1u, 160u, 4096u, 7777u, 100000u}) {
        SCOPED_TRACE(config.modelFileName + " " + std::to_string(samples) + " in pieces of " + std::to_string(piece));
        Nemotron3StreamingFrontend f(config);
        std::vector<Nemotron3Chunk> got;
        for (size_t at = 0; at < audio.size(); at += piece) {
          f.appendAudio(std::span(audio).subspan(at, std::min(piece, audio.size() - at)));
          while (auto chunk = f.nextChunk(false)) got.push_back(*chunk);
        }
        while (auto chunk = f.nextChunk(true)) got.push_back(*chunk);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "chunk " << i;
        // For 16,736 samples this is 16,848 / 160 = 105, plus 1 = 106 frames.
        EXPECT_EQ(f.melFramesComputed(), static_cast<int64_t>((samples + 112) / 160 + 1));
        EXPECT_LE(f.retainedSamples(), 400);  // only what the next frames still need
        EXPECT_LE(f.retainedMelRows(), config.chunkLeftContext * 8);
      }
    }
  }
  // 16,000 samples are 101 frames: a second chunk of 101 − 72 rows.
  EXPECT_EQ(wholeRecordingChunks(Nemotron3Config::low(), noise(16000)).back().length, 29);
}

TEST(Nemotron3StreamingFrontendTest, FramesWaitForTheirWholeWindow) {
  const auto config = Nemotron3Config::low();
  Nemotron3StreamingFrontend f(config);
  const auto audio = noise(20000);
  // Frame 0 is centred on sample 0 and half of the 512-point FFT reaches 256 samples ahead, so 255
  // samples give no frame and one more gives the first.
  f.appendAudio(std::span(audio).first(255));
  f.computeMel(false);
  EXPECT_EQ(f.melFramesComputed(), 0);
  f.appendAudio(std::span(audio).subspan(255, 1));
  f.computeMel(false);
  EXPECT_EQ(f.melFramesComputed(), 1);
  // The first chunk of "low" needs 104 frames: 9 core and 4 look-ahead encoder frames.
  f.appendAudio(std::span(audio).subspan(256, 16735 - 256));
  // Frame 103, the last of the 104, is centred on sample 16,480 and needs 256 more, 16,736 in all;
  // one sample short must hold the whole chunk back.
  EXPECT_FALSE(f.nextChunk(false));
  f.appendAudio(std::span(audio).subspan(16735, 1));
  auto chunk = f.nextChunk(false);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->length, 104);
  EXPECT_EQ(chunk->leftOffset, 0);
  EXPECT_EQ(chunk->rightOffset, 32);
  // The core advances by 9 × 8 = 72 rows, not by the 104 delivered, so the 32 look-ahead rows
  // return as core rows of the next chunk.
  EXPECT_EQ(f.nextCoreMel(), 72);
  EXPECT_FALSE(f.nextChunk(false));

  // The end of the stream: a short core, a partial look-ahead, zero rows after.
  auto last = f.nextChunk(true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->length, 106 - 72);  // (16,736 + 112) / 160 + 1 frames in all
  // The 34 remaining rows fit inside the 72-row core, so none are left for look-ahead.
  EXPECT_EQ(last->rightOffset, 0);
  EXPECT_EQ(last->features.size(), 104u * 128);
  for (size_t i = static_cast<size_t>(last->length) * 128; i < last->features.size(); ++i) ASSERT_EQ(last->features[i], 0.0f);
  EXPECT_FALSE(f.nextChunk(true));
  EXPECT_FALSE(f.nextChunk(false));

  f.reset();
  EXPECT_EQ(f.samplesReceived(), 0);
  EXPECT_FALSE(f.nextChunk(true));  // no samples, no frame
  EXPECT_EQ(f.melFramesComputed(), 0);
}

}  // namespace nemotron3_streaming_frontend_test
}  // namespace voxlet
