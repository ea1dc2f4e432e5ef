/*
 * Cuts the model's probabilities into cache, FIFO and chunk ranges by frame offset and carries the
 * chunk's core through two queues in the caller's state. Frames leaving the FIFO first feed the
 * running silence mean, then join the speaker cache; a cache past its limit is scored, thinned,
 * boosted and selected down, in that order, using the mean just updated. Ranking is delegated to
 * SpeakerCacheSelection. Embeddings take D values per frame and probabilities S, and the length
 * counters must move with the arrays.
 */
#include "voxlet/diarizer/sortformer/sortformer_state_updater.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxlet/diarizer/speaker_cache_selection.h"

namespace voxlet {

namespace {
constexpr float kLn2 = 0.6931472f;
constexpr float kTwoLn2 = 1.3862944f;
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string shortage(const char* what, int64_t needed, int64_t available) {
  return std::string(what) + std::to_string(needed) + " > " + std::to_string(available);
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config)
    : logger_("SortformerStateUpdater"), config_(config) {}

std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
  std::vector<float> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
  return out;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int64_t lc,
                                                              int64_t rc) const {
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
  const int64_t C0 = state.spkcacheLength, F0 = state.fifoLength;
  const int64_t P = static_cast<int64_t>(preds.size()), E = static_cast<int64_t>(chunk.size());

  // The model rates the FIFO frames again with this chunk, so their stored values are replaced,
  // not extended.
  if (F0 > 0) {
    if (P < S * (C0 + F0))
      throw SortformerError::insufficientPredsLength(
          shortage("Not enough predictions for FIFO in streaming update: ", S * (C0 + F0), P));
    state.fifoPreds = std::vector<float>(preds.begin() + S * C0, preds.begin() + S * (C0 + F0));
  }

  // Whole frames in the chunk, less both contexts, leave the core: 13 frames with contexts 0 and 7
  // give 6, while 5 frames give -2 and fail below.
  const int64_t h = E / D;
  const int64_t g = h - lc - rc;
  // A model that reports fewer frames than both contexts leaves no core at all.
  if (g < 0 || E < (lc + g) * D)
    throw SortformerError::insufficientChunkLength(
        shortage("Not enough chunk embeddings for streaming update: ", std::max(lc + g, lc + rc) * D, E));
  std::span<const float> core = chunk.subspan(static_cast<size_t>(lc * D), static_cast<size_t>(g * D));

  // Frame positions in preds: the core is [b, c), the right context [c, c + rc). With 2 cache, 3
  // FIFO and 1 left-context frames and a core of 6, b is 6 and c is 12.
  const int64_t b = C0 + F0 + lc, c = b + g;
  if (P < S * (c + rc)) {
    if (P >= S * c)
      throw SortformerError::insufficientPredsLength(
          shortage("Not enough predictions for tentative predictions in streaming update: ", S * (c + rc), P));
    throw SortformerError::insufficientPredsLength(
        shortage("Not enough predictions for chunk in streaming update: ", S * c, P));
  }
  StreamingUpdateResult result;
  result.numSpeakers = S;
  result.confirmed.assign(preds.begin() + S * b, preds.begin() + S * c);
  result.tentative.assign(preds.begin() + S * c, preds.begin() + S * (c + rc));

  // The queues change only after the length checks above. Just the core is stored; right-context
  // frames are reported as tentative and not remembered.
  state.fifo.insert(state.fifo.end(), core.begin(), core.end());
  state.fifoLength = F0 + g;
  if (state.fifoPreds)
    state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(), result.confirmed.end());
  else
    state.fifoPreds = result.confirmed;

  if (state.fifoLength > config_.fifoLen) {
    // At least spkcacheUpdatePeriod frames leave at once, more if the excess is larger, but never
    // more than the FIFO holds. With a period of 144, a FIFO of 192 shrinks to 48.
    const int64_t pop =
        std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
    // These spans view the FIFO's own storage, so they must be used before the erase calls. The
    // probabilities are copied to popped because they are needed afterwards.
    std::span<const float> poppedEmbs(state.fifo.data(), static_cast<size_t>(pop * D));
    std::span<const float> poppedPreds(state.fifoPreds->data(), static_cast<size_t>(pop * S));
    updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);

    state.spkcache.insert(state.spkcache.end(), poppedEmbs.begin(), poppedEmbs.end());
    std::vector<float> popped(poppedPreds.begin(), poppedPreds.end());
    state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
    state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + pop * S);
    state.fifoLength -= pop;
    state.spkcacheLength = C0 + pop;
    if (state.spkcachePreds) state.spkcachePreds->insert(state.spkcachePreds->end(), popped.begin(), popped.end());

    if (state.spkcacheLength > config_.spkcacheLen) {
      if (!state.spkcachePreds) {
        // On the first overflow the older cache frames take the probabilities the model just gave
        // them, at the front of preds. Later rounds extend the stored values instead. Rows must
        // follow the order of spkcache: old frames, then popped ones.
        std::vector<float> cachePreds(preds.begin(), preds.begin() + S * C0);
        cachePreds.insert(cachePreds.end(), popped.begin(), popped.end());
        state.spkcachePreds = std::move(cachePreds);
      }
      compressSpkcache(state);
    }
  }
  return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, int64_t frameCount) const {
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
  auto& mean = state.meanSilenceEmbedding;
  if (static_cast<int64_t>(mean.size()) < D) mean.resize(static_cast<size_t>(D), 0.0f);
  for (int64_t f = 0; f < frameCount; ++f) {
    float sum = 0;
    for (int64_t s = 0; s < S; ++s) sum += preds[static_cast<size_t>(f * S + s)];
    // Negated so that a NaN sum also skips the frame and stays out of the mean.
    if (!(sum < config_.silenceThreshold)) continue;
    const float m = static_cast<float>(state.silenceFrameCount);
    const float* e = embs.data() + f * D;
    // A running mean needs no stored history: a mean of 2 over 3 frames and a new value of 6 give
    // (2 * 3 + 6) / 4 = 3.
    for (int64_t j = 0; j < D; ++j) mean[static_cast<size_t>(j)] = (mean[static_cast<size_t>(j)] * m + e[j]) / (m + 1);
    state.silenceFrameCount += 1;
  }
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds, int64_t frameCount) const {
  const int64_t S = config_.numSpeakers;
  const float theta = config_.predScoreThreshold;
  const size_t n = static_cast<size_t>(frameCount * S);
  std::vector<float> log1(n), log2(n), scores(n);
  for (size_t i = 0; i < n; ++i) {
    const float p = preds[i];
    // With theta between 0 and 1 the clamps keep both logarithms finite, even for p = 0 or p = 1.
    log1[i] = std::log(std::clamp(p, theta, std::numeric_limits<float>::max()));
    log2[i] = std::log1p(-std::clamp(p, 0.0f, 1.0f - theta));
  }
  for (int64_t f = 0; f < frameCount; ++f) {
    float frameSum = 0;
    for (int64_t s = 0; s < S; ++s) frameSum += log2[static_cast<size_t>(f * S + s)];
    for (int64_t s = 0; s < S; ++s) {
      const size_t i = static_cast<size_t>(f * S + s);
      // Subtracting log2[i] cancels the speaker's own term in frameSum, leaving log p plus log(1 -
      // p) of the others, so overlap lowers a score. Adding ln 2 puts zero at p = 0.5 for a
      // speaker alone, if theta is no higher than that.
      float v = log1[i] - log2[i];
      v = v + kLn2;
      scores[i] = v + frameSum;
    }
  }
  return scores;
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              int64_t frameCount, int64_t minPosScores) const {
  SpeakerCacheSelection::disableLowScores(preds, scores, frameCount, config_.numSpeakers, minPosScores);
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, int64_t frameCount, int64_t k,
                                             float scaleFactor) const {
  SpeakerCacheSelection::boostTopKScores(scores, frameCount, config_.numSpeakers, k, scaleFactor);
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(std::span<const float> scores,
                                                                    int64_t frameCount, int64_t k) const {
  auto top = SpeakerCacheSelection::topKIndices(scores, frameCount, config_.numSpeakers, k, config_.maxIndex,
                                                config_.spkcacheSilFramesPerSpk);
  return TopK{std::move(top.indices), std::move(top.isDisabled)};
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
  if (!state.spkcachePreds) return;
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims, K = config_.spkcacheLen;
  const int64_t Z = config_.spkcacheSilFramesPerSpk, N = state.spkcacheLength;
  // A speaker's share of the cache without its silence slots: 188 / 4 - 3 = 44. The quotas below
  // are fractions of it, rounded down.
  const int64_t perSpk = K / S - Z;
  const int64_t strong = static_cast<int64_t>(config_.strongBoostRate * static_cast<float>(perSpk));
  const int64_t weak = static_cast<int64_t>(config_.weakBoostRate * static_cast<float>(perSpk));
  const int64_t minPos = static_cast<int64_t>(config_.minPosScoresRate * static_cast<float>(perSpk));
  const std::vector<float>& preds = *state.spkcachePreds;

  std::vector<float> scores = getLogPredScores(preds, N);
  // Disabling comes before the boosts: minus infinity stays put whatever finite bonus is added.
  disableLowScores(preds, scores, N, minPos);
  // Rows from K on are the newest arrivals, frames 188 to 216 when N is 217 and K is 188. Their
  // bonus comes before the top-k boosts and so affects which frames those pick.
  for (int64_t f = K; f < N; ++f)
    for (int64_t s = 0; s < S; ++s) scores[static_cast<size_t>(f * S + s)] += config_.scoresBoostLatest;
  if (S >= 1 && N >= 1) {
    if (strong >= 1) boostTopKScores(scores, N, std::min(N, strong), kTwoLn2);
    if (weak >= 1) boostTopKScores(scores, N, std::min(N, weak), kLn2);
  }
  // Z extra rows of plus infinity outrank finite scores and so claim S * Z slots for silence, such
  // as 4 * 3 = 12.
  scores.resize(static_cast<size_t>((N + Z) * S), kInf);

  TopK top = getTopKIndices(scores, N + Z, K);
  std::vector<float> cache;
  cache.reserve(static_cast<size_t>((K + config_.spkcacheUpdatePeriod) * D));
  cache.assign(static_cast<size_t>(K * D), 0.0f);
  std::vector<float> cachePreds(static_cast<size_t>(K * S), 0.0f);
  const auto& silence = state.meanSilenceEmbedding;
  for (int64_t j = 0; j < K; ++j) {
    float* dst = cache.data() + j * D;
    // A disabled slot gets the silence mean, and its probabilities stay zero for every speaker.
    if (top.isDisabled[static_cast<size_t>(j)]) {
      std::copy_n(silence.begin(), std::min<int64_t>(D, static_cast<int64_t>(silence.size())), dst);
      continue;
    }
    const int64_t t = top.indices[static_cast<size_t>(j)];
    std::copy_n(state.spkcache.begin() + t * D, D, dst);
    std::copy_n(preds.begin() + t * S, S, cachePreds.begin() + j * S);
  }
  // Replaced only now: the loop reads the old embeddings, and preds is a reference into the state.
  state.spkcache = std::move(cache);
  state.spkcachePreds = std::move(cachePreds);
  state.spkcacheLength = K;
}

}  // namespace voxlet
