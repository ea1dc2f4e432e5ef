// One span of the offline speaker diarization: the diarizer's label for the
// speaker and the times it covers (start <= t < end), seconds on the
// transcript's clock. Labels are only compared and sorted, never shown.
#pragma once

#include <string>

namespace corvel::core {

struct DiarizedSpan {
  std::string label;
  double start = 0;
  double end = 0;

  friend bool operator==(const DiarizedSpan&, const DiarizedSpan&) = default;
};

}  // namespace corvel::core
