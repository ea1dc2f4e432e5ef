/*
 * Writes a timecode clock to JSON and reads it back under the same three keys, each of them
 * fetched as a required value.
 */
#include "src/core/timing/timecode_clock.h"

namespace corvel::core {

void to_json(base::Json& out, const TimecodeClock& v) {
  out = base::Json{{"startSeconds", v.startSeconds}, {"rate", v.rate}, {"dropFrame", v.dropFrame}};
}

void from_json(const base::Json& in, TimecodeClock& v) {
  v.startSeconds = base::required<double>(in, "startSeconds");
  v.rate = base::required<double>(in, "rate");
  v.dropFrame = base::required<bool>(in, "dropFrame");
}

}  // namespace corvel::core
