// The last step of the segment diarizer on one chunk: the chunk's per-frame
// slot activity, with the database speaker id and embedding of each local
// slot, becomes timed speaker segments. Pure: reads its arguments only.
#pragma once

#include <string>
#include <vector>

#include "voxlet/diarizer/core/diarization_result.h"
#include "voxlet/diarizer/segmentation/segmentation_processor.h"

namespace voxlet {

// Seconds per segmentation frame (270 samples at 16 kHz).
inline constexpr double kSegmentationFrameSeconds = 0.016875;

// Frames of one slot's run of activity become a segment starting at
// chunkStart + frame × 0.016875 s; a slot with fewer active frames than
// minActiveFramesCount, without a speaker id or without an embedding yields
// nothing, and so do runs shorter than minSpeechDuration. Quality is the
// slot's activity over the run's frame count times min(‖embedding‖ / 10, 1).
// Sorted by start time, stable.
std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentationActivity& activity, double chunkStartSeconds,
                                                     const std::vector<std::vector<float>>& embeddings,
                                                     const std::vector<std::string>& speakerIds,
                                                     const std::vector<float>& slotActivities,
                                                     const DiarizerConfig& config);

}  // namespace voxlet
