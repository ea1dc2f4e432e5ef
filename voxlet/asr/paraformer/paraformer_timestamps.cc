// Paraformer token timing: fire positions from the CIF weights at 20 ms
// resolution, snapped to loud stretches of the audio's 10 ms energy envelope.
#include <algorithm>
#include <cmath>

#include "voxlet/asr/paraformer/paraformer_manager.h"
#include "voxlet/asr/shared/piece_text.h"
#include "voxlet/shared/asr_constants.h"

namespace voxlet {

namespace {

constexpr int kRepeat = 3;              // 20 ms steps per 60 ms encoder frame
// Just under one, so a running sum that should reach one but falls a rounding error short still
// fires.
constexpr float kFireThreshold = 0.9999f;
constexpr float kSmallestSum = 0.000001f;
constexpr double kStep = 0.02;          // seconds per repeated weight
constexpr double kEnvelopeHopSeconds = 0.01;  // seconds per envelope value
constexpr int kSmoothing = 3;
// Multiplies the envelope's 10th percentile, taken as the background level: 0.01 gives a loudness
// threshold of 0.025.
constexpr float kLoudnessFactor = 2.5f;
constexpr float kSmallestThreshold = 0.0001f;
constexpr double kDefaultLastDuration = 0.6;
constexpr double kLastDurationLimit = 0.4;
constexpr double kSearchFactor = 1.5;
constexpr double kSearchMargin = 0.15;
// In envelope values, so a loud run must cover 30 ms before it can place a token.
constexpr int kShortestRun = 3;
constexpr double kShortestDuration = 0.1;

}  // namespace

// Accumulates the weights and fires where the sum reaches the threshold. A fire takes off one and
// carries the rest: 0.5, 0.7, 0.9 fires at index 1, keeps 0.2 and fires again at index 2 with 1.1.
// An index fires at most once, however large its weight.
std::vector<int> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
  std::vector<int> fires;
  float sum = 0.0f;
  for (size_t i = 0; i < alphas.size(); ++i) {
    sum += alphas[i];
    if (sum >= threshold) {
      fires.push_back(static_cast<int>(i));
      sum -= 1.0f;
    }
  }
  return fires;
}

std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec) {
  // At least one sample, since a hop of zero would keep the loop below from advancing. At 16 kHz
  // and 0.01 s it is 160.
  const size_t hop = static_cast<size_t>(std::max(1.0, std::trunc(sampleRate * hopSec)));
  std::vector<float> envelope;
  // Audio of exactly one hop also gives an empty envelope, which timedSpans takes as having no
  // loudness to snap to.
  if (hop >= audio.size()) return envelope;
  envelope.reserve(audio.size() / hop);
  for (size_t start = 0; start + hop <= audio.size(); start += hop) {
    float sum = 0.0f;
    for (size_t i = start; i < start + hop; ++i) sum += audio[i] * audio[i];
    envelope.push_back(std::sqrt(sum / static_cast<float>(hop)));
  }
  return envelope;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
  const int count = static_cast<int>(values.size());
  // Lists no longer than the window come back unsmoothed.
  if (window < 2 || window >= count) return values;
  const int half = window / 2;
  std::vector<float> out(values.size());
  for (int i = 0; i < count; ++i) {
    // The window is cut at both ends and the sum divided by the values really covered, so the
    // edges are not pulled towards zero.
    const int from = std::max(i - half, 0), to = std::min(i + half, count - 1);
    float sum = 0.0f;
    for (int k = from; k <= to; ++k) sum += values[static_cast<size_t>(k)];
    out[static_cast<size_t>(i)] = sum / static_cast<float>(to - from + 1);
  }
  return out;
}

// Takes its list by value because it sorts it. The index is truncated, not interpolated, and
// clamped so that a q outside 0 to 1 stays in the list.
float ParaformerManager::percentile(std::vector<float> values, double q) {
  if (values.empty()) return 0.0f;
  std::sort(values.begin(), values.end());
  const auto last = static_cast<int64_t>(values.size()) - 1;
  const int64_t index = std::clamp<int64_t>(static_cast<int64_t>(q * static_cast<double>(last)), 0, last);
  return values[static_cast<size_t>(index)];
}

// Gives each piece a start from its fire, then looks for a loud run near that start, and falls
// back to placing the piece right after the one before. Pieces are handled in order because each
// search begins at the previous span's end. The result is empty when there are no pieces or fewer
// than two fires.
std::vector<ParaformerManager::TokenSpan> ParaformerManager::timedSpans(const ml::MLMultiArray& logits,
                                                                        int tokenCount,
                                                                        const std::vector<float>& alphas,
                                                                        std::span<const float> audio) const {
  const auto pieces = tokenPieces(logits, tokenCount, true);
  if (pieces.empty()) return {};

  std::vector<float> repeated;
  repeated.reserve(alphas.size() * kRepeat + 1);
  for (float a : alphas) repeated.insert(repeated.end(), kRepeat, a);
  repeated.push_back(ParaformerConfig::cifTailThreshold);
  auto fires = cifWoHiddenFireIndices(repeated, kFireThreshold);
  // One fire more than there are pieces is wanted. Otherwise the weights are scaled to sum to that
  // number and fired again; the count may still differ, as one index cannot fire twice.
  if (fires.size() != pieces.size() + 1) {
    float sum = 0.0f;
    for (float v : repeated) sum += v;
    if (sum <= kSmallestSum) sum = kSmallestSum;
    const float scale = static_cast<float>(pieces.size() + 1) / sum;
    for (float& v : repeated) v *= scale;
    fires = cifWoHiddenFireIndices(repeated, kFireThreshold);
  }
  if (fires.size() < 2) return {};

  std::vector<double> times;
  for (int f : fires) times.push_back(f * kStep);
  // The last fire starts no token, and pieces without a fire of their own are dropped.
  const size_t timed = std::min(fires.size() - 1, pieces.size());

  const auto envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, kEnvelopeHopSeconds), kSmoothing);
  float threshold = kSmallestThreshold;
  if (!envelope.empty()) {
    threshold = kLoudnessFactor * percentile(envelope, 0.1);
    if (threshold <= kSmallestThreshold) threshold = kSmallestThreshold;
  }
  std::vector<float> gaps;
  for (size_t k = 1; k < timed; ++k) gaps.push_back(static_cast<float>(times[k] - times[k - 1]));
  // Twice the median gap between starts; a single token has no gaps and gets the default.
  const double lastCap = gaps.empty() ? kDefaultLastDuration : static_cast<double>(2.0f * percentile(gaps, 0.5));
  const double clip = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;
  const int64_t frames = static_cast<int64_t>(envelope.size());

  std::vector<TokenSpan> spans;
  double previousEnd = 0;
  for (size_t k = 0; k < timed; ++k) {
    const double start = times[k];
    double duration;
    if (k + 1 < timed) duration = times[k + 1] - times[k];
    else if (lastCap > kLastDurationLimit) duration = std::min(lastCap, clip - start);
    else duration = std::min(clip - start, kLastDurationLimit);
    // A start of 1.0 s and a duration of 0.2 s search up to 1.45 s.
    const double searchEnd = std::min(duration * kSearchFactor + start + kSearchMargin, clip);

    bool placed = false;
    double spanStart = 0, spanEnd = 0;
    if (!envelope.empty() && previousEnd < searchEnd) {
      const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(previousEnd / kEnvelopeHopSeconds));
      const int64_t endFrame = static_cast<int64_t>(searchEnd / kEnvelopeHopSeconds);
      const int64_t last = std::min(std::max(first, endFrame), frames - 1);
      // The envelope leaves out a partial last window, so a previous end close to the clip's end
      // can lie beyond its frames.
      if (first < frames) {
        // Doubled so that a run's middle can be compared as first plus last, without halves. For
        // start frame 30 the target is 60, and runs 20 to 22 and 38 to 40 are both 18 away; the
        // strict comparison below keeps the earlier.
        const int64_t target = 2 * static_cast<int64_t>(start / kEnvelopeHopSeconds);
        int64_t bestDistance = INT64_MAX, bestFirst = 0, bestLast = 0;
        int64_t runStart = -1;
        // Goes one step past the last frame, where loud is false without reading the envelope, so
        // that a run still open there is closed and considered.
        for (int64_t f = first; f <= last + 1; ++f) {
          const bool loud = f <= last && envelope[static_cast<size_t>(f)] > threshold;
          if (loud && runStart < 0) runStart = f;
          if (!loud && runStart >= 0) {
            const int64_t runLast = f - 1;
            if (runLast - runStart + 1 >= kShortestRun) {
              const int64_t distance = std::llabs(runStart + runLast - target);
              if (distance < bestDistance) {
                bestDistance = distance;
                bestFirst = runStart;
                bestLast = runLast;
              }
            }
            runStart = -1;
          }
        }
        if (bestDistance != INT64_MAX) {
          placed = true;
          spanStart = static_cast<double>(bestFirst) * kEnvelopeHopSeconds;
          spanEnd = static_cast<double>(bestLast) * kEnvelopeHopSeconds;
        }
      }
    }
    // No loud run was usable: the token follows the previous one for its duration, at least 0.1 s,
    // and has zero length once the clip is used up.
    if (!placed) {
      spanStart = previousEnd;
      spanEnd = std::min(previousEnd + (duration > kShortestDuration ? duration : kShortestDuration), clip);
    }
    spans.push_back({pieces[k], spanStart, spanEnd});
    previousEnd = spanEnd;
  }
  return spans;
}

// Joins a piece ending in "@@" with the next one, repeating while the joined text still ends that
// way. The segment keeps the first piece's start and takes the last piece's end.
std::vector<TimestampedSegment> ParaformerManager::mergeTokenSpans(const std::vector<TokenSpan>& spans) {
  auto dropLeadingMark = [](std::string& text) {
    if (text.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0)
      text.erase(0, ASRConstants::sentencePieceWordBoundary.size());
  };
  std::vector<TimestampedSegment> segments;
  for (size_t i = 0; i < spans.size(); ++i) {
    std::string text = spans[i].text;
    const double start = spans[i].start;
    double end = spans[i].end;
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "@@") == 0) {
      text.resize(text.size() - 2);
      // A marker on the final piece is still removed, but there is nothing to join.
      if (i + 1 < spans.size()) {
        ++i;
        std::string next = spans[i].text;
        dropLeadingMark(next);
        text += next;
        end = spans[i].end;
      }
    }
    dropLeadingMark(text);
    // Pieces that held only the word boundary mark are empty by now and give no segment.
    if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
  }
  return segments;
}

}  // namespace voxlet
