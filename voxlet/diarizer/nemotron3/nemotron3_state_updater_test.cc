#include "voxlet/diarizer/nemotron3/nemotron3_state_updater.h"

#include <gtest/gtest.h>

#include <cmath>

namespace voxlet {
namespace {

// A chunk's model outputs for a state: `chunkFrames` valid encoder frames
// (left context first), every value `p`, embeddings of frame i holding i + base.
struct Pass {
  std::vector<float> predictions, highRes, embeddings;
  int64_t chunkEncLength;
};

Pass pass(const Nemotron3Config& c, const Nemotron3StreamingState& s, int64_t chunkFrames, float p = 0.1f,
          float base = 1000) {
  const int64_t rows = s.spkcacheLength + s.fifoLength + chunkFrames;
  Pass out;
  out.predictions.assign(static_cast<size_t>(rows * c.numSpeakers), p);
  out.highRes.assign(static_cast<size_t>(rows * c.numSpeakers * c.upsampleFactor), p);
  out.embeddings.assign(static_cast<size_t>(c.chunkEncFrames() * c.preEncoderDims), 0.0f);
  for (int64_t i = 0; i < c.chunkEncFrames(); ++i)
    for (int64_t d = 0; d < c.preEncoderDims; ++d)
      out.embeddings[static_cast<size_t>(i * c.preEncoderDims + d)] = base + static_cast<float>(i);
  out.chunkEncLength = chunkFrames;
  return out;
}

Nemotron3ChunkResult apply(const Nemotron3StateUpdater& u, Nemotron3StreamingState& s, const Pass& p, int64_t lc,
                           int64_t rc) {
  return u.update(s, p.embeddings, p.chunkEncLength, p.predictions, p.highRes, lc, rc);
}

TEST(Nemotron3StateUpdaterTest, FifoFillsThenPopsAtLeastTheUpdatePeriod) {
  const auto fast = Nemotron3Config::fast();
  Nemotron3StateUpdater u(fast, std::vector<float>(512, -1.0f));
  Nemotron3StreamingState s(fast);
  for (int k = 1; k <= 4; ++k) {
    auto r = apply(u, s, pass(fast, s, 13), 0, 4);
    EXPECT_EQ(r.frameCount, 72);
    EXPECT_EQ(r.numSpeakers, 8);
    EXPECT_EQ(s.fifoLength, 9 * k);
    EXPECT_EQ(s.spkcacheLength, 0);
  }
  apply(u, s, pass(fast, s, 13), 0, 4);  // L = 45 > 40: 40 frames move
  EXPECT_EQ(s.fifoLength, 5);
  EXPECT_EQ(s.spkcacheLength, 40);
  EXPECT_EQ(s.fifo.size(), 40u * 512);  // capacity kept, tail zero
  EXPECT_EQ(s.fifo[5 * 512], 0.0f);

  const auto low = Nemotron3Config::low();
  Nemotron3StateUpdater lowUpdater(low, std::vector<float>(512, -1.0f));
  Nemotron3StreamingState l(low);
  l.fifoLength = 256;
  apply(lowUpdater, l, pass(low, l, 13), 0, 4);  // L = 265: 222 move
  EXPECT_EQ(l.spkcacheLength, 222);
  EXPECT_EQ(l.fifoLength, 43);
}

TEST(Nemotron3StateUpdaterTest, OnlyTheCoreIsNewAndChunksWithoutOneEmptyTheFifo) {
  const auto fast = Nemotron3Config::fast();
  Nemotron3StateUpdater u(fast, std::vector<float>(512, -1.0f));
  Nemotron3StreamingState s(fast);
  // A last chunk with a full core but only two frames of right context.
  auto r = apply(u, s, pass(fast, s, 11), 0, 2);
  EXPECT_EQ(r.frameCount, 72);
  EXPECT_EQ(s.fifoLength, 9);
  EXPECT_EQ(s.fifo[8 * 512], 1008.0f);  // the core's last frame, not a look-ahead one
  // The chunk's high-resolution rows come after the cache and FIFO rows.
  auto p = pass(fast, s, 13);
  for (size_t i = 9 * 64; i < p.highRes.size(); ++i) p.highRes[i] = 0.7f;
  r = apply(u, s, p, 0, 4);
  EXPECT_EQ(r.probabilities, std::vector<float>(72 * 8, 0.7f));
  // No new frame: the FIFO moves to the cache whole.
  r = apply(u, s, pass(fast, s, 0), 0, 0);
  EXPECT_EQ(r.frameCount, 0);
  EXPECT_TRUE(r.probabilities.empty());
  EXPECT_EQ(s.fifoLength, 0);
  EXPECT_EQ(s.spkcacheLength, 18);
  EXPECT_EQ(s.spkcache[9 * 512], 1000.0f);
}

TEST(Nemotron3StateUpdaterTest, ShortModelOutputsAreAnErrorAndChangeNothing) {
  const auto fast = Nemotron3Config::fast();
  Nemotron3StateUpdater u(fast, std::vector<float>(512, -1.0f));
  Nemotron3StreamingState s(fast);
  apply(u, s, pass(fast, s, 13), 0, 4);
  const Nemotron3StreamingState before = s;
  auto p = pass(fast, s, 13);
  p.predictions.resize(8 * (9 + 9) - 1);  // one value short of the FIFO and the core
  EXPECT_THROW(apply(u, s, p, 0, 4), Nemotron3Error);
  p = pass(fast, s, 13);
  p.embeddings.resize(100);
  EXPECT_THROW(apply(u, s, p, 0, 4), Nemotron3Error);
  Nemotron3StreamingState broken = s;
  broken.fifoLength = 41;
  EXPECT_THROW(apply(u, broken, pass(fast, s, 13), 0, 4), Nemotron3Error);
  EXPECT_EQ(s, before);
  EXPECT_THROW(Nemotron3StateUpdater(fast, std::vector<float>(511)), Nemotron3Error);
}

// Two speakers, embeddings of two values, room for eight cached frames
// (3 per speaker plus a silence row each), FIFO of four.
Nemotron3Config small() {
  Nemotron3Config c(3, 0, 0, 4, 8, 2, "small.mlmodelc", false);
  c.numSpeakers = 2;
  c.preEncoderDims = 2;
  c.upsampleFactor = 1;
  c.scoresBoostLatest = 0;
  return c;
}

TEST(Nemotron3StateUpdaterTest, CompressionKeepsEachSpeakersSurestFrames) {
  const auto c = small();
  Nemotron3StateUpdater u(c, {-7.0f, -7.0f});
  Nemotron3StreamingState s(c);
  // Six cached frames and four in the FIFO; frame i's embedding is (i, i).
  s.spkcacheLength = 6;
  s.fifoLength = 4;
  for (int i = 0; i < 6; ++i) s.spkcache[static_cast<size_t>(2 * i)] = s.spkcache[static_cast<size_t>(2 * i + 1)] = static_cast<float>(i);
  for (int i = 0; i < 4; ++i) s.fifo[static_cast<size_t>(2 * i)] = s.fifo[static_cast<size_t>(2 * i + 1)] = static_cast<float>(6 + i);
  // Speaker 0 talks in frames 0–4 (least sure in 2), speaker 1 in 7–8, frames 5, 6, 9 are quiet.
  const std::vector<float> frameProbs = {0.8f, 0.1f, 0.95f, 0.1f, 0.7f, 0.2f, 0.97f, 0.1f, 0.99f, 0.1f,
                                         0.1f, 0.2f, 0.1f, 0.3f, 0.1f, 0.9f, 0.2f, 0.96f, 0.1f, 0.1f};
  std::vector<float> predictions = frameProbs;
  predictions.insert(predictions.end(), {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});  // the chunk's three frames
  std::vector<float> embeddings = {10, 10, 11, 11, 12, 12};
  u.update(s, embeddings, 3, predictions, predictions, 0, 0);
  // L = 7 > 4: pop max(3, 2) = 3 frames (6, 7, 8); 6 + 3 > 8 compresses nine candidates.
  ASSERT_TRUE(s.spkcacheCompressed);
  EXPECT_EQ(s.spkcacheLength, 8);
  EXPECT_EQ(s.fifoLength, 4);
  auto row = [&](int j) { return s.spkcache[static_cast<size_t>(2 * j)]; };
  // Ten candidates (nine frames and the silence row of each speaker) for
  // eight places: the least sure frame (speaker 0's frame 2) is left out.
  // Speaker 0's frames in time order and its silence row, then speaker 1's.
  EXPECT_EQ((std::vector<float>{row(0), row(1), row(2), row(3), row(4), row(5), row(6), row(7)}),
            (std::vector<float>{0, 1, 3, 4, -7, 7, 8, -7}));
  EXPECT_FLOAT_EQ(s.spkcachePreds[2], 0.95f);  // frame 1's probabilities came along
  EXPECT_EQ(s.spkcachePreds[8], 0.0f);         // a silence row has none
  EXPECT_EQ(s.spkcachePreds[9], 0.0f);

  // From now on the stored probabilities speak for the cache: the model's
  // current view of the cached frames (all quiet here) is not used.
  std::vector<float> quiet(static_cast<size_t>((8 + 4 + 3) * 2), 0.05f);
  u.update(s, embeddings, 3, quiet, quiet, 0, 0);
  EXPECT_EQ(row(0), 0.0f);
  EXPECT_EQ(row(5), 7.0f);
}

TEST(Nemotron3StateUpdaterTest, SpeakersWithoutConfidentFramesKeepOnlyTheirSilenceRow) {
  const auto c = small();
  Nemotron3StateUpdater u(c, {-7.0f, -7.0f});
  std::vector<float> embs, preds;
  for (int i = 0; i < 10; ++i) {
    embs.insert(embs.end(), {static_cast<float>(i), 0});
    preds.insert(preds.end(), {i == 2 ? 0.9f : 0.3f, 0.4f});
  }
  auto [cache, cachePreds] = u.compressSpkcache(embs, preds, 10);
  EXPECT_EQ(cache, (std::vector<float>{2, 0, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7}));
  EXPECT_EQ(std::count(cachePreds.begin(), cachePreds.end(), 0.0f), 14);
}

TEST(Nemotron3StateUpdaterTest, TheNewestFramesWinTiesOnlyWithTheRecencyBonus) {
  // Room for one frame per speaker; speaker 0 equally sure in frames 0, 1 and 4.
  Nemotron3Config c(1, 0, 0, 4, 4, 1, "tiny.mlmodelc", false);
  c.numSpeakers = 2;
  c.preEncoderDims = 1;
  std::vector<float> embs = {0, 1, 2, 3, 4}, preds = {0.9f, 0.1f, 0.9f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f, 0.9f, 0.1f};
  c.scoresBoostLatest = 0;
  auto [without, p1] = Nemotron3StateUpdater(c, {-7}).compressSpkcache(embs, preds, 5);
  EXPECT_EQ(without, (std::vector<float>{0, 1, -7, -7}));
  c.scoresBoostLatest = 0.05f;  // frame 4 (at or after spkcacheLen) gains
  auto [with, p2] = Nemotron3StateUpdater(c, {-7}).compressSpkcache(embs, preds, 5);
  EXPECT_EQ(with, (std::vector<float>{0, 4, -7, -7}));
}

TEST(Nemotron3StateUpdaterTest, ScoresFavourOneSpeakerAlone) {
  const auto c = small();
  Nemotron3StateUpdater u(c, {0, 0});
  auto scores = u.logPredScores(std::vector<float>{0.9f, 0.1f, 0.9f, 0.9f}, 2);
  const float lnT = std::log(0.25f);
  EXPECT_NEAR(scores[0], std::log(0.25f) + std::log(0.9f) + std::log(0.9f) - std::log(0.25f) + 0.6931472f, 1e-5);
  EXPECT_NEAR(scores[1], std::log(0.25f) + std::log(0.9f) + lnT - std::log(0.9f) + 0.6931472f, 1e-5);
  EXPECT_GT(scores[0], scores[2]);  // the same speaker with another one talking scores lower
}

}  // namespace
}  // namespace voxlet
