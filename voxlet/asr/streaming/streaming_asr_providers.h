// Companion interfaces of a streaming recognizer that keeps per-token and
// end-of-utterance timings beside its transcript. Each returns a copy of the
// recognizer's accumulated list and runs on the recognizer's own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voxlet {

class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  // The start of each accumulated token in milliseconds, in token order.
  virtual std::vector<int64_t> getTokenTimestampsMs() = 0;
};

class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  // The vocabulary piece of each accumulated token, unjoined.
  virtual std::vector<std::string> getRawTokenStrings() = 0;
};

class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  // The time in milliseconds of each confirmed end of utterance.
  virtual std::vector<int64_t> getEouTimestampsMs() = 0;
};

}  // namespace voxlet
