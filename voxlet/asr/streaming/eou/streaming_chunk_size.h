// StreamingChunkSize: the three published chunk sizes of the end-of-utterance
// streaming model, with the sample and frame geometry of each and where its
// model set lives. Pure values.
#pragma once

#include <cstdint>
#include <string>

#include "voxlet/repo.h"

namespace voxlet {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkGeometry {
  int64_t chunkSamples;     // samples of one chunk given to the encoder
  int64_t shiftSamples;     // samples the window advances after each chunk
  int64_t melFrames;        // mel frames of one full chunk
  int64_t validOutputLen;   // leading encoder frames of a chunk that are decoded
  int64_t preCacheSize;     // mel frames of the pre-encode cache
  int64_t durationMs;       // chunkSamples / 16 (630 for ms320)
  const char* modelSubdirectory;
};

const StreamingChunkGeometry& geometry(StreamingChunkSize size);
Repo repo(StreamingChunkSize size);

}  // namespace voxlet
