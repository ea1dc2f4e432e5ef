// The values the Nemotron 3 diarizer's parts share: the speaker cache and
// FIFO carried from chunk to chunk, the result of one chunk, a speaker
// segment, and the error type.
//
// Plain values; their owner (a diarizer) serialises access. Embeddings hold
// preEncoderDims values per encoder frame and probabilities numSpeakers
// values per frame, frame-major.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/diarizer/nemotron3/nemotron3_config.h"

namespace voxlet {

class Nemotron3Error : public std::runtime_error {
 public:
  enum class Kind { modelLoadFailed, inferenceFailed, invalidState };
  static Nemotron3Error modelLoadFailed(const std::string& d) { return {Kind::modelLoadFailed, d}; }
  static Nemotron3Error inferenceFailed(const std::string& d) { return {Kind::inferenceFailed, d}; }
  static Nemotron3Error invalidState(const std::string& d) { return {Kind::invalidState, d}; }

  Nemotron3Error(Kind kind, const std::string& detail)
      : std::runtime_error(describe(kind, detail)), kind_(kind), detail_(detail) {}
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  static std::string describe(Kind kind, const std::string& detail);

 private:
  Kind kind_;
  std::string detail_;
};

// The speaker memory the model sees with every chunk. The buffers keep their
// full capacity; only the leading rows are live and the rest are zeros.
struct Nemotron3StreamingState {
  std::vector<float> spkcache;       // spkcacheLen × preEncoderDims
  int64_t spkcacheLength = 0;
  std::vector<float> spkcachePreds;  // spkcacheLen × numSpeakers
  bool spkcacheCompressed = false;   // from the first compression on, spkcachePreds speaks for the cache
  std::vector<float> fifo;           // fifoLen × preEncoderDims, oldest frame first
  int64_t fifoLength = 0;
  std::vector<float> fifoPreds;      // fifoLen × numSpeakers, as last predicted
  bool operator==(const Nemotron3StreamingState&) const = default;

  Nemotron3StreamingState() = default;
  explicit Nemotron3StreamingState(const Nemotron3Config& config);
};

struct Nemotron3ChunkResult {
  std::vector<float> probabilities;  // frameCount × numSpeakers, frame-major
  int64_t frameCount = 0;            // 10 ms output frames
  int64_t numSpeakers = 0;
  bool operator==(const Nemotron3ChunkResult&) const = default;
};

struct Nemotron3Segment {
  int64_t speakerIndex = 0;
  float startSeconds = 0;
  float endSeconds = 0;  // exclusive end of the last active frame
  bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace voxlet
