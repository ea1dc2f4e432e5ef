/*
 * Folds the outcome of one model pass into the caller's streaming state. update checks the array
 * sizes, cuts the prediction rows in the order cache, FIFO, left context, new frames, then extends
 * the FIFO and pops its oldest frames. Popped frames are appended to the speaker cache while they
 * fit; otherwise compressSpkcache rates cached and popped frames with logPredScores and picks the
 * rows to keep. Embeddings and probabilities are moved in pairs, so a row number means the same
 * frame in both.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_state_updater.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxlet/diarizer/speaker_cache_selection.h"

namespace voxlet {

namespace {

constexpr float kNemotron3Ln2 = 0.6931472f;
constexpr float kNemotron3Inf = std::numeric_limits<float>::infinity();

void need(const char* what, int64_t needed, size_t available) {
  if (needed < 0 || static_cast<int64_t>(available) < needed)
    throw Nemotron3Error::invalidState(std::string(what) + " holds " + std::to_string(available) +
                                       " values, the update needs " + std::to_string(needed));
}

}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(const Nemotron3Config& config, std::vector<float> silenceEmbedding)
    : config_(config), silenceEmbedding_(std::move(silenceEmbedding)) {
  config_.validate();
  need("The silence embedding", config_.preEncoderDims, silenceEmbedding_.size());
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings, int64_t chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int64_t lc,
                                                   int64_t rc) const {
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims, U = config_.upsampleFactor;
  const int64_t K = config_.spkcacheLen, Q = config_.fifoLen;
  const int64_t C = state.spkcacheLength, F = state.fifoLength;

  // Everything the update reads, checked before anything changes.
  if (C < 0 || C > K || F < 0 || F > Q || lc < 0 || rc < 0)
    throw Nemotron3Error::invalidState("cache length " + std::to_string(C) + ", FIFO length " + std::to_string(F) +
                                       " or contexts " + std::to_string(lc) + "/" + std::to_string(rc) +
                                       " are outside the configuration");
  // The full capacity is required, not just the filled part, because frames are written behind the
  // current length further down.
  need("The speaker cache", K * D, state.spkcache.size());
  need("The speaker cache's probabilities", K * S, state.spkcachePreds.size());
  need("The FIFO", Q * D, state.fifo.size());
  need("The FIFO's probabilities", Q * S, state.fifoPreds.size());
  const int64_t V = newFrames(chunkEncLength, lc, rc);
  // Rows for the right context are not asked for, as nothing past the new frames is read.
  need("The model's predictions", S * (C + F + lc + V), predictions.size());
  need("The model's 10 ms predictions", U * S * (C + F + lc + V), highResPredictions.size());
  need("The chunk's embeddings", D * (lc + V), chunkEmbeddings.size());

  const auto rows = [](std::span<const float> a, int64_t width, int64_t from, int64_t count) {
    return a.subspan(static_cast<size_t>(from * width), static_cast<size_t>(count * width));
  };
  std::span<const float> cachePart = rows(predictions, S, 0, C);
  std::span<const float> fifoPart = rows(predictions, S, C, F);
  std::span<const float> chunkPart = rows(predictions, S, C + F + lc, V);

  Nemotron3ChunkResult result;
  auto highRes = rows(highResPredictions, U * S, C + F + lc, V);
  result.probabilities.assign(highRes.begin(), highRes.end());
  result.frameCount = V * U;
  result.numSpeakers = S;

  // The FIFO with the chunk's new frames, and the model's current view of them.
  const int64_t L = F + V;
  std::vector<float> fifo(state.fifo.begin(), state.fifo.begin() + F * D);
  auto newEmbs = rows(chunkEmbeddings, D, lc, V);
  fifo.insert(fifo.end(), newEmbs.begin(), newEmbs.end());
  // The model has just rated the FIFO frames again, so its new values replace the stored ones.
  std::vector<float> fifoPreds(fifoPart.begin(), fifoPart.end());
  fifoPreds.insert(fifoPreds.end(), chunkPart.begin(), chunkPart.end());

  int64_t pop = 0;
  // Pops at least the excess, so that the rest fits, and at least the update period, so that
  // compression need not run for every chunk. With L = 45, Q = 40 and a period of 40, max(5, 40) =
  // 40 frames go and 5 stay.
  if (L > Q) pop = std::min(std::max(L - Q, config_.spkcacheUpdatePeriod), L);
  // A chunk without new frames moves the whole FIFO into the cache.
  if (V == 0) pop = F;

  // The frames to keep are in the local copies, so clearing first loses nothing and leaves zeros
  // behind them.
  std::fill(state.fifo.begin(), state.fifo.end(), 0.0f);
  std::fill(state.fifoPreds.begin(), state.fifoPreds.end(), 0.0f);
  std::copy(fifo.begin() + pop * D, fifo.end(), state.fifo.begin());
  std::copy(fifoPreds.begin() + pop * S, fifoPreds.end(), state.fifoPreds.begin());
  state.fifoLength = L - pop;

  // After a compression C equals K, so from then on this branch is taken only when nothing is
  // popped.
  if (C + pop <= K) {
    if (pop > 0) {
      std::copy_n(fifo.begin(), pop * D, state.spkcache.begin() + C * D);
      std::copy_n(fifoPreds.begin(), pop * S, state.spkcachePreds.begin() + C * S);
      state.spkcacheLength = C + pop;
    }
    return result;
  }
  const int64_t N = C + pop;
  std::vector<float> embs(state.spkcache.begin(), state.spkcache.begin() + C * D);
  embs.insert(embs.end(), fifo.begin(), fifo.begin() + pop * D);
  std::vector<float> preds;
  // Before the first compression the cache is a plain run of frames and the model's latest view of
  // it counts. Afterwards the stored values do, in which silence rows have probability zero.
  if (state.spkcacheCompressed)
    preds.assign(state.spkcachePreds.begin(), state.spkcachePreds.begin() + C * S);
  else
    preds.assign(cachePart.begin(), cachePart.end());
  preds.insert(preds.end(), fifoPreds.begin(), fifoPreds.begin() + pop * S);
  auto [cache, cachePreds] = compressSpkcache(embs, preds, N);
  state.spkcache = std::move(cache);
  state.spkcachePreds = std::move(cachePreds);
  state.spkcacheLength = K;
  state.spkcacheCompressed = true;
  return result;
}

// Thirteen valid frames with lc = 0 and rc = 4 give 9 new ones if the configured chunk has room
// for them; fewer valid frames than context frames give 0, not a negative count.
int64_t Nemotron3StateUpdater::newFrames(int64_t chunkEncLength, int64_t lc, int64_t rc) const {
  // Right-context frames are only a look ahead: they come again as the next
  // chunk's core. Counting them here would repeat them and shift every later
  // frame whenever a chunk's right context is shorter than configured.
  const int64_t coreLimit = std::max<int64_t>(0, config_.chunkEncFrames() - lc - rc);
  return std::min(std::max<int64_t>(0, chunkEncLength - lc - rc), coreLimit);
}

// Each score is ln(2 · p · the product of (1 − q) over the other speakers' q), with every factor
// raised to at least the threshold. At a threshold of 0.25, probabilities (0.9, 0.1) give the
// first speaker ln(2 · 0.9 · 0.9) ≈ 0.48, while (0.9, 0.9) give ln(2 · 0.9 · 0.25) ≈ −0.80.
std::vector<float> Nemotron3StateUpdater::logPredScores(std::span<const float> preds, int64_t frameCount) const {
  const int64_t S = config_.numSpeakers;
  const float t = config_.predScoreThreshold;
  const size_t n = static_cast<size_t>(frameCount * S);
  std::vector<float> logP(n), logNotP(n), scores(n);
  for (size_t i = 0; i < n; ++i) {
    logP[i] = std::log(std::max(preds[i], t));
    logNotP[i] = std::log(std::max(1.0f - preds[i], t));
  }
  for (int64_t f = 0; f < frameCount; ++f) {
    float silentOthers = 0;
    for (int64_t s = 0; s < S; ++s) silentOthers += logNotP[static_cast<size_t>(f * S + s)];
    for (int64_t s = 0; s < S; ++s) {
      const size_t i = static_cast<size_t>(f * S + s);
      // The sum covers all speakers, this one included, so its own term is taken out again.
      scores[i] = silentOthers + logP[i] - logNotP[i] + kNemotron3Ln2;
    }
  }
  return scores;
}

std::pair<std::vector<float>, std::vector<float>> Nemotron3StateUpdater::compressSpkcache(
    std::span<const float> embs, std::span<const float> preds, int64_t frameCount) const {
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims, K = config_.spkcacheLen;
  const int64_t Z = config_.spkcacheSilFramesPerSpk, N = frameCount;
  // With K = 8, S = 2 and Z = 1 each speaker has 8 / 2 − 1 = 3 places for real frames; the counts
  // below are fractions of that, rounded down.
  const float perSpeaker = static_cast<float>(K / S - Z);
  const auto strong = static_cast<int64_t>(config_.strongBoostRate * perSpeaker);
  const auto weak = static_cast<int64_t>(config_.weakBoostRate * perSpeaker);
  const auto minPositive = static_cast<int64_t>(config_.minPosScoresRate * perSpeaker);

  std::vector<float> scores = logPredScores(preds, N);
  SpeakerCacheSelection::disableLowScores(preds, scores, N, S, minPositive);
  // Only rows from K on get the bonus: with 6 cached and 3 popped frames and K = 8 that is row 8
  // alone. With a full cache it is exactly the popped frames.
  if (config_.scoresBoostLatest > 0 && K < N)
    for (int64_t f = K; f < N; ++f)
      for (int64_t s = 0; s < S; ++s) {
        float& v = scores[static_cast<size_t>(f * S + s)];
        if (v != -kNemotron3Inf) v += config_.scoresBoostLatest;
      }
  if (N > 0) {
    SpeakerCacheSelection::boostTopKScores(scores, N, S, strong, 2 * kNemotron3Ln2);
    SpeakerCacheSelection::boostTopKScores(scores, N, S, weak, 1 * kNemotron3Ln2);
  }
  // Adds Z rows that outrank every finite score, to reserve silence places for each speaker. Their
  // row numbers start at N, past the end of embs, so they must not be used for copying.
  scores.resize(static_cast<size_t>((N + Z) * S), kNemotron3Inf);
  const auto top = SpeakerCacheSelection::topKIndices(scores, N + Z, S, K, config_.maxIndex, Z);

  std::vector<float> cache(static_cast<size_t>(K * D), 0.0f), cachePreds(static_cast<size_t>(K * S), 0.0f);
  for (int64_t j = 0; j < K; ++j) {
    float* row = cache.data() + j * D;
    // A disabled place gets the silence embedding and keeps its zero probabilities; its index is
    // not read.
    if (top.isDisabled[static_cast<size_t>(j)]) {
      std::copy_n(silenceEmbedding_.begin(), D, row);
      continue;
    }
    const int64_t t = top.indices[static_cast<size_t>(j)];
    std::copy_n(embs.begin() + t * D, D, row);
    std::copy_n(preds.begin() + t * S, S, cachePreds.begin() + j * S);
  }
  return {std::move(cache), std::move(cachePreds)};
}

}  // namespace voxlet
