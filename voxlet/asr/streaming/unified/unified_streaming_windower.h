// UnifiedStreamingWindower: plans the windows of the streaming Unified
// recognizer. From the number of samples received so far it decides when the
// next window can run, which samples it covers (up to one encoder window of
// left context, chunk and look-ahead) and how many trailing encoder frames
// are look-ahead that must not be decoded yet. A plain value: the recognizer
// owns it and advances `decodedFrames` as it decodes.
#pragma once

#include <cstdint>
#include <optional>

#include "voxlet/asr/streaming/unified/unified_config.h"

namespace voxlet {

struct UnifiedStreamingWindower {
  struct WindowPlan {
    int64_t startSample = 0;
    int64_t endSample = 0;  // exclusive
    int64_t startFrame = 0;
    int64_t rightContextFrames = 0;  // trailing look-ahead frames; 0 for the final window
    bool operator==(const WindowPlan&) const = default;
  };

  UnifiedConfig config;
  int64_t consumedSamples = 0;  // where the last planned window ended
  int64_t decodedFrames = 0;    // global frame up to which frames are decoded
  bool finalFlushEmitted = false;

  explicit UnifiedStreamingWindower(UnifiedConfig c = {}) : config(c) {}

  // The next window once one more chunk (and, first, the look-ahead) has
  // arrived; while finishing (`isFinal`) also the incomplete last chunk and
  // one last window that decodes the held-back look-ahead. Nothing after the
  // final window until reset().
  std::optional<WindowPlan> nextWindow(int64_t totalSamples, bool isFinal);
  void reset();
};

}  // namespace voxlet
