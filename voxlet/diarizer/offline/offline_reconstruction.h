// OfflineReconstruction: turns per-chunk assignments of chunk-local speakers
// to global clusters into the recording's speaker turns ("S1", "S2", … in
// cluster order) on one global frame grid: overlapping windows vote, an
// estimated speaker count per frame picks the clusters, runs become segments,
// which are merged across short gaps, filtered by length and, by default,
// trimmed so none overlap. Pure: keeps no state, never throws.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/diarizer/core/diarization_result.h"
#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class OfflineReconstruction {
 public:
  using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

  explicit OfflineReconstruction(OfflineDiarizerConfig config,
                                 AppLogger logger = AppLogger("OfflineReconstruction"))
      : config_(std::move(config)), logger_(std::move(logger)) {}

  // hardClusters: per chunk, per local slot, the cluster (negative: none).
  // Returns the final segments sorted by start.
  std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<int64_t>>& hardClusters,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const;

  // Mean embedding of each speaker's segments.
  static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
      const std::vector<TimedSpeakerSegment>& segments);

  std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                 double gapThreshold) const;
  std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;

 private:
  std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;
  void applyZeroVoteReembed(std::vector<std::vector<int64_t>>& perFrameClusters,
                            const std::vector<int64_t>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            const std::vector<std::vector<double>>& centroids,
                            const SpanEmbedder& spanEmbedder) const;

  OfflineDiarizerConfig config_;
  AppLogger logger_;
};

}  // namespace voxlet
