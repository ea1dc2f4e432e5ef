// The timecode against the session clock, from LTC read on an audio input:
// the timecode in seconds at session time 0, its frame rate and whether it
// counts in drop-frame form. Plain value with its JSON form
// {"startSeconds","rate","dropFrame"}.
#pragma once

#include "src/base/json.h"
#include "src/core/timing/timecode.h"

namespace corvel::core {

struct TimecodeClock {
  double startSeconds = 0;
  double rate = 0;
  bool dropFrame = false;

  // The timecode at a session time; wraps after 24 hours. (Defined with
  // Timecode.)
  Timecode timecode(double at) const;

  friend bool operator==(const TimecodeClock&, const TimecodeClock&) = default;
};

void to_json(base::Json& out, const TimecodeClock& value);
void from_json(const base::Json& in, TimecodeClock& value);

}  // namespace corvel::core
