/*
 * Plans overlapping windows by moving consumedSamples forward to each window's end and reaching
 * back from there for left context.
 */
#include "voxlet/asr/streaming/unified/unified_streaming_windower.h"

#include <algorithm>

namespace voxlet {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(int64_t totalSamples,
                                                                                         bool isFinal) {
  if (finalFlushEmitted) return std::nullopt;
  // Only the first window waits for the look-ahead as well; later ends already include it.
  int64_t end = consumedSamples + config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
  if (totalSamples < end) {
    // Equality is allowed so that a last window can release the held-back frames when no new
    // samples came.
    const bool lastWindow =
        isFinal && (consumedSamples < totalSamples || (totalSamples >= 1 && consumedSamples == totalSamples));
    if (!lastWindow) return std::nullopt;
    end = totalSamples;
  }
  const bool final = isFinal && end >= totalSamples;
  if (final) finalFlushEmitted = true;
  const int64_t frame = config.frameSamples;
  int64_t start = std::max<int64_t>(0, end - config.windowSamples());
  // Rounds up to a whole frame, so the window cannot outgrow the encoder: with 1280-sample frames,
  // 1000 becomes 1280, frame 1.
  start = (start + frame - 1) / frame * frame;
  consumedSamples = end;
  return WindowPlan{start, end, start / frame, final ? 0 : config.rightFrames};
}

void UnifiedStreamingWindower::reset() {
  consumedSamples = 0;
  decodedFrames = 0;
  finalFlushEmitted = false;
}

}  // namespace voxlet
