/*
 * Maps each chunk size to its fixed geometry and to the repository of its model set. Both switches
 * fall back to ms160 for a value outside the enum, so a new size needs a case in each.
 */
#include "voxlet/asr/streaming/eou/streaming_chunk_size.h"

namespace voxlet {

// The tables are function-local statics, so a caller may keep the returned reference for as long
// as it lives.
const StreamingChunkGeometry& geometry(StreamingChunkSize size) {
  static const StreamingChunkGeometry ms160{2560, 1280, 17, 2, 16, 160, "160ms"};
  static const StreamingChunkGeometry ms320{10080, 5120, 64, 4, 9, 630, "320ms"};
  static const StreamingChunkGeometry ms1280{20480, 20480, 129, 16, 16, 1280, "1280ms"};
  switch (size) {
    case StreamingChunkSize::ms160: return ms160;
    case StreamingChunkSize::ms320: return ms320;
    case StreamingChunkSize::ms1280: return ms1280;
  }
  return ms160;
}

Repo repo(StreamingChunkSize size) {
  switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
  }
  return Repo::parakeetEou160;
}

}  // namespace voxlet
