/*
 * Turns per-frame slot activity into timed segments with a speaker id, embedding and quality. Each
 * slot is scanned on its own for runs of active frames, each finished run passes through the offer
 * lambda, which filters and scores it, and the collected segments are sorted by start time at the
 * end.
 */
#include "voxlet/diarizer/core/chunk_speaker_segments.h"

#include <algorithm>
#include <cmath>

#include "voxlet/diarizer/offline/vdsp_operations.h"

namespace voxlet {

namespace {

constexpr float kActiveAlone = 0.3f;
// The lower threshold applies while another slot exceeds kActiveAlone. In a frame {0.2, 0.5} both
// slots are active, but in {0.2, 0.1} neither is.
constexpr float kActiveBeside = 0.15f;
constexpr float kFullQualityNorm = 10.0f;

}  // namespace

std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationActivity& activity, double chunkStartSeconds,
                                                     const std::vector<std::vector<float>>& embeddings,
                                                     const std::vector<std::string>& speakerIds,
                                                     const std::vector<float>& slotActivities,
                                                     const DiarizerConfig& config) {
  std::vector<TimedSpeakerSegment> segments;
  if (activity.empty()) return segments;
  const auto& frames = activity.front();
  const size_t frameCount = frames.size();
  const size_t slots = frames.empty() ? 0 : frames.front().size();
  const double chunkEnd = chunkStartSeconds + kSegmentationFrameSeconds * static_cast<double>(frameCount);

  // end is exclusive, and count is the run's length in frames, which is at least 1, so the
  // division below is defined.
  auto offer = [&](size_t slot, size_t begin, double end, size_t count) {
    if (slot >= speakerIds.size() || speakerIds[slot].empty() || slot >= embeddings.size()) return;
    const double start = chunkStartSeconds + kSegmentationFrameSeconds * static_cast<double>(begin);
    if (config.minSpeechDuration > static_cast<float>(end - start)) return;
    const auto& embedding = embeddings[slot];
    const float norm = std::sqrt(VDSPOperations::sumOfSquares(embedding));
    // The numerator covers the whole chunk but the divisor only this run, so two 60-frame runs
    // with total activity 120 each get a share of 2. A slot without an activity entry gets 0.
    const float activityShare = slot < slotActivities.size() ? slotActivities[slot] / static_cast<float>(count) : 0;
    const float quality = activityShare * std::min(norm / kFullQualityNorm, 1.0f);
    segments.emplace_back(speakerIds[slot], embedding, static_cast<float>(start), static_cast<float>(end), quality);
  };

  for (size_t s = 0; s < slots; ++s) {
    if (s < slotActivities.size() && slotActivities[s] < config.minActiveFramesCount) continue;
    bool open = false;
    size_t begin = 0;
    for (size_t j = 0; j < frameCount; ++j) {
      const auto& row = frames[j];
      const float v = s < row.size() ? row[s] : 0.0f;
      bool others = false;
      for (size_t k = 0; k < row.size(); ++k) others = others || (k != s && row[k] > kActiveAlone);
      const bool active = others ? v > kActiveBeside : v > kActiveAlone;
      if (active && !open) {
        open = true;
        begin = j;
      } else if (!active && open) {
        open = false;
        // Frame j is the first inactive one, so its start time is the run's end.
        offer(s, begin, chunkStartSeconds + kSegmentationFrameSeconds * static_cast<double>(j), j - begin);
      }
    }
    // A run still active at the last frame has no closing frame and ends with the chunk.
    if (open) offer(s, begin, chunkEnd, frameCount - begin);
  }
  std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds < b.startTimeSeconds;
  });
  return segments;
}

}  // namespace voxlet
