/*
 * Lays the frames of overlapping windows onto one time grid and turns them into speaker segments.
 * buildSegments adds up votes per grid frame and cluster, estimates how many speakers talk in each
 * frame, and picks that many clusters by summed activation. applyZeroVoteReembed may then replace
 * the picks of frames without votes, which has to happen before runs of frames become segments.
 * Those go through mergeSegments and then sanitize, in that order, so short pieces can join up
 * before the length filter sees them. buildSpeakerDatabase stands apart and averages the
 * embeddings of finished segments.
 */
#include "voxlet/diarizer/offline/offline_reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "voxlet/diarizer/offline/zero_vote_reembedder.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {

// A cluster's run of consecutive frames that is still growing. It is created with its first frame
// already counted, so the mean score can be divided by frameCount.
struct Accumulator {
  double start = 0;
  double end = 0;
  double scoreSum = 0;
  int64_t frameCount = 0;
};

// The negated test also sends NaN to 0.
float clampUnit(double value) {
  if (!(value > 0)) return 0.0f;
  return value > 1 ? 1.0f : static_cast<float>(value);
}

// Stable, so segments with equal starts keep their order; excludeOverlaps lets the first of them
// win.
void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
}

}  // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
  const double fd = segmentation.frameDuration;
  const int64_t frames = segmentation.numFrames;
  const int64_t chunks = segmentation.numChunks;
  const int64_t slots = segmentation.numSpeakers;
  // Written as a negation so that a NaN frame duration is refused too; the code below divides by
  // it.
  if (chunks <= 0 || frames <= 0 || !(fd > 0)) return {};
  // Without centroids there is still one cluster, 0, whose segments carry an empty embedding.
  const size_t k = std::max<size_t>(1, centroids.size());

  // A chunk without a stored offset is placed as if windows followed each other without overlap.
  auto offset = [&](int64_t i) {
    return static_cast<size_t>(i) < segmentation.chunkOffsets.size()
               ? segmentation.chunkOffsets[static_cast<size_t>(i)]
               : static_cast<double>(i) * config_.segmentation.windowDurationSeconds;
  };
  double recordingEnd = 0.0;
  // Two windows of 8 frames of 0.5 s at 0 s and 2 s end at 6 s, which gives a grid of 12 frames.
  for (int64_t i = 0; i < chunks; ++i) recordingEnd = std::max(recordingEnd, offset(i) + fd * static_cast<double>(frames));
  const auto total = static_cast<size_t>(std::max<double>(1.0, std::ceil(recordingEnd / fd)));

  std::vector<std::vector<double>> sums(total, std::vector<double>(k, 0.0));
  std::vector<std::vector<double>> votes(total, std::vector<double>(k, 0.0));
  std::vector<double> countSums(total, 0.0), coverage(total, 0.0);
  std::vector<double> strongest(k);
  for (int64_t i = 0; i < chunks; ++i) {
    const auto ci = static_cast<size_t>(i);
    if (ci >= segmentation.speakerWeights.size() || segmentation.speakerWeights[ci].empty()) continue;
    const auto& weights = segmentation.speakerWeights[ci];
    // Used when a chunk has no assignments. Negative entries vote for no cluster, but the chunk's
    // weights still count towards the number of speakers.
    const std::vector<int64_t> fallback(static_cast<size_t>(std::max<int64_t>(0, slots)), -2);
    const auto& assignments = ci < hardClusters.size() ? hardClusters[ci] : fallback;
    for (size_t f = 0; f < weights.size(); ++f) {
      const double position = (offset(i) + fd * static_cast<double>(f)) / fd;
      // Frame 3 of a window at 2 s with 0.5 s frames lands on grid frame 7. The clamp keeps frames
      // on the grid when a chunk has more rows than numFrames says.
      const auto t = static_cast<size_t>(std::clamp<double>(std::round(position), 0.0, static_cast<double>(total - 1)));
      std::fill(strongest.begin(), strongest.end(), 0.0);
      const auto& row = weights[f];
      for (size_t j = 0; j < std::min(assignments.size(), row.size()); ++j) {
        const int64_t cluster = assignments[j];
        if (cluster < 0 || static_cast<size_t>(cluster) >= k) continue;
        // Several local slots may belong to one cluster. Only the strongest counts, so a window
        // gives a cluster at most one vote per frame; a weight of 0 gives none.
        if (row[j] > strongest[static_cast<size_t>(cluster)]) strongest[static_cast<size_t>(cluster)] = row[j];
      }
      double activity = 0.0;
      // Sums all slots, including those without a cluster. A frame can therefore have a speaker
      // but no votes, which is the case applyZeroVoteReembed deals with.
      for (float w : row) activity += w;
      countSums[t] += activity;
      // Silent windows count too, so that countSums / coverage is the mean number of active slots
      // over the windows covering the frame.
      coverage[t] += 1.0;
      for (size_t c = 0; c < k; ++c) {
        if (strongest[c] > 0) {
          sums[t][c] += strongest[c];
          votes[t][c] += 1.0;
        }
      }
    }
  }

  std::vector<std::vector<double>> means(total, std::vector<double>(k, 0.0));
  std::vector<int64_t> speakerCount(total, 0);
  std::map<int64_t, int64_t> histogram;
  // No more clusters can be picked than exist, since the ranking below has k entries.
  const auto limit = static_cast<double>(std::min<int64_t>(slots, static_cast<int64_t>(k)));
  for (size_t t = 0; t < total; ++t) {
    // The mean is over the windows that voted, not over all that cover the frame: 0.8 in one
    // window and 0 in another gives 0.8.
    for (size_t c = 0; c < k; ++c) means[t][c] = votes[t][c] > 0 ? sums[t][c] / votes[t][c] : 0.0;
    if (coverage[t] == 0) continue;
    // With two windows, one active slot in total gives 0.5 and rounds to 0, while three give 1.5
    // and round to 2.
    double estimate = std::nearbyint(countSums[t] / coverage[t]);  // halves to even
    estimate = std::min(std::max(estimate, 0.0), limit);
    speakerCount[t] = static_cast<int64_t>(estimate);
    histogram[speakerCount[t]] += 1;
  }
  if (!histogram.empty()) {
    std::string text;
    for (const auto& [count, n] : histogram) {
      text += (text.empty() ? "" : ", ") + std::to_string(count) + ":" + std::to_string(n);
    }
    logger_.debug("Speaker-count histogram " + text);
  }

  std::vector<std::vector<int64_t>> perFrame(total);
  std::vector<size_t> order(k);
  for (size_t t = 0; t < total; ++t) {
    if (speakerCount[t] == 0) continue;
    std::iota(order.begin(), order.end(), 0);
    // Ranks by sum rather than mean, so a cluster heard in more windows is ahead. Ties go to the
    // lower index, which means a frame with one speaker and no votes falls to cluster 0.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sums[t][a] > sums[t][b]; });
    for (int64_t c = 0; c < speakerCount[t]; ++c) perFrame[t].push_back(static_cast<int64_t>(order[static_cast<size_t>(c)]));
  }

  if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
    applyZeroVoteReembed(perFrame, speakerCount, sums, fd, centroids, spanEmbedder);
  }

  std::vector<TimedSpeakerSegment> segments;
  // The end is passed in because a run that stops at a later frame closes at that frame's start,
  // while one still open at the end of the grid uses its own end.
  auto emit = [&](int64_t cluster, const Accumulator& acc, double end) {
    std::vector<float> embedding;
    if (!centroids.empty()) {
      const auto& c = centroids[static_cast<size_t>(cluster)];
      embedding.assign(c.begin(), c.end());
    }
    segments.emplace_back("S" + std::to_string(cluster + 1), std::move(embedding), static_cast<float>(acc.start),
                          static_cast<float>(end), clampUnit(acc.scoreSum / static_cast<double>(acc.frameCount)));
  };
  // Keyed by cluster, so several runs can be open at once and simultaneous speakers give
  // overlapping segments.
  std::map<int64_t, Accumulator> open;
  for (size_t t = 0; t < total; ++t) {
    const double ts = fd * static_cast<double>(t);
    const double te = fd + ts;
    const auto& active = perFrame[t];
    auto isActive = [&](int64_t c) { return std::find(active.begin(), active.end(), c) != active.end(); };
    // Closes runs whose cluster isn't active in this frame before the active ones are extended or
    // opened. A pause of a single frame therefore ends a run, and mergeSegments may join the
    // pieces again.
    for (auto it = open.begin(); it != open.end();) {
      if (isActive(it->first)) {
        ++it;
        continue;
      }
      if (it->second.start < ts) emit(it->first, it->second, ts);
      it = open.erase(it);
    }
    for (int64_t c : active) {
      // A cluster picked without votes has a mean of 0 here, which lowers the quality of its
      // segment.
      const double a = means[t][static_cast<size_t>(c)];
      auto found = open.find(c);
      if (found != open.end()) {
        found->second.end = te;
        found->second.scoreSum += a;
        found->second.frameCount += 1;
      } else {
        open[c] = Accumulator{ts, te, a, 1};
      }
    }
  }
  for (const auto& [cluster, acc] : open) {
    if (acc.start < acc.end) emit(cluster, acc, acc.end);
  }

  // Segments arrive in the order they closed, not by start; mergeSegments sorts them first.
  const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
  return sanitize(mergeSegments(std::move(segments), gap));
}

// Changes only perFrame; the speaker counts and sums stay as they were. Runs are half-open, so
// lower 0 and upper 4 with 0.25 s frames stand for 0-1 s.
void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<int64_t>>& perFrame,
                                                 const std::vector<int64_t>& speakerCount,
                                                 const std::vector<std::vector<double>>& sums, double fd,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
  const auto runs =
      ZeroVoteReembedder::detectRuns(speakerCount, sums, fd, config_.zeroVoteReembed.minDurationSeconds);
  for (const auto& [lower, upper] : runs) {
    const double start = fd * static_cast<double>(lower);
    const double end = fd * static_cast<double>(upper);
    const std::string span = "Zero-vote re-embed [" + formatNumber("%.2f", start) + "s\u2013" + formatNumber("%.2f", end) + "s]: ";
    std::optional<ZeroVoteReembedder::Assignment> chosen;
    if (auto embedding = spanEmbedder(start, end)) {
      chosen = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids);
    }
    // Reached both when the embedder returns nothing and when no centroid could be matched. The
    // frames then keep the clusters ranked earlier.
    if (!chosen) {
      logger_.warning(span + "embedding failed; keeping tie-break assignment");
      continue;
    }
    // Replaces the frame's whole list with the one cluster. The index refers to centroids, so it
    // fits the tables buildSegments goes on to read.
    for (int64_t t = lower; t < upper; ++t) perFrame[static_cast<size_t>(t)] = {chosen->clusterIndex};
    std::string cosines;
    for (double s : chosen->similarities) cosines += (cosines.empty() ? "" : ", ") + formatNumber("%.3f", s);
    logger_.info(span + "assigned S" + std::to_string(chosen->clusterIndex + 1) + " (cosines [" + cosines + "])");
  }
}

// Compares each segment only with the one before it in start order, so another speaker's segment
// in between prevents a merge even when the gap is short. Overlapping segments have a negative gap
// and do merge.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
  if (segments.empty()) return {};
  sortByStart(segments);
  std::vector<TimedSpeakerSegment> out;
  TimedSpeakerSegment current = segments[0];
  for (size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
    if (next.speakerId == current.speakerId && gap <= gapThreshold) {
      const auto d1 = static_cast<double>(current.endTimeSeconds - current.startTimeSeconds);
      const auto d2 = static_cast<double>(next.endTimeSeconds - next.startTimeSeconds);
      double quality = 0;
      if (d1 + d2 > 0) {
        // Weighted by duration: 2 s at 1.0 and 1.95 s at 0.5 give about 0.753. Two segments of
        // zero length take the plain mean instead.
        quality = (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2);
      } else {
        quality = (current.qualityScore + next.qualityScore) * 0.5f;
      }
      // Keeps the first segment's embedding. The larger end is needed because the next segment may
      // lie wholly inside the current one.
      current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                    std::max(current.endTimeSeconds, next.endTimeSeconds), clampUnit(quality));
    } else {
      out.push_back(current);
      current = next;
    }
  }
  out.push_back(current);
  return out;
}

// Sorts again since callers can pass segments in any order, and excludeOverlaps depends on it.
std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  sortByStart(segments);
  const float shortest = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                  static_cast<float>(config_.segmentation.minDurationOn));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& s : segments) {
    if (s.endTimeSeconds - s.startTimeSeconds >= shortest) kept.push_back(std::move(s));
  }
  return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// Expects segments sorted by start. The earlier one keeps its time and the later one begins where
// the last kept segment ends, so the ends in out keep rising and comparing with the last is
// enough.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> out;
  for (const auto& s : segments) {
    const float start = out.empty() ? s.startTimeSeconds : std::max(s.startTimeSeconds, out.back().endTimeSeconds);
    // Drops a segment fully covered by the kept ones, then one whose remainder is too short: 4-5.5
    // s after 0-5 s leaves 0.5 s. A dropped segment takes no time from those after it.
    if (!(s.endTimeSeconds > start) || s.endTimeSeconds - start < minimum) continue;
    const float length = s.endTimeSeconds - s.startTimeSeconds;
    // Quality shrinks with the part cut off: 4-10 s trimmed to 5-10 s keeps 5/6 of it.
    float quality = s.qualityScore * (length > 0 ? (s.endTimeSeconds - start) / length : 1.0f);
    quality = std::min(quality, 1.0f);
    if (quality < 0) quality = 0;
    out.emplace_back(s.speakerId, s.embedding, start, s.endTimeSeconds, quality);
  }
  return out;
}

// A plain mean in which a short segment weighs as much as a long one. Segments from buildSegments
// all carry their cluster's centroid, so for them the mean is that centroid again, up to rounding.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::pair<std::vector<float>, int64_t>> sums;
  for (const auto& s : segments) {
    auto [it, inserted] = sums.try_emplace(s.speakerId, s.embedding, 1);
    if (inserted) continue;
    auto& sum = it->second.first;
    // The first segment sets the length; extra values in later embeddings are ignored.
    for (size_t i = 0; i < sum.size() && i < s.embedding.size(); ++i) sum[i] += s.embedding[i];
    it->second.second += 1;
  }
  std::map<std::string, std::vector<float>> out;
  for (auto& [id, entry] : sums) {
    const float scale = 1.0f / static_cast<float>(entry.second);
    for (float& v : entry.first) v *= scale;
    out[id] = std::move(entry.first);
  }
  return out;
}

}  // namespace voxlet
