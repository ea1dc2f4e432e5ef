/*
 * Converts a VideoSync to and from JSON, where both directions must agree on the keys and on which
 * fields may be absent.
 */
#include "src/core/timing/video_sync.h"

namespace corvel::core {

void to_json(base::Json& out, const VideoSync& v) {
  out = base::Json{{"map", v.map}, {"firstFrameHost", v.firstFrameHost}, {"trim", v.trim}};
  base::putOptional(out, "measuredDelay", v.measuredDelay);
  if (v.cameraDelays) out["cameraDelays"] = base::writeIntKeyedMap(*v.cameraDelays);
  base::putOptional(out, "cook", v.cook);
}

void from_json(const base::Json& in, VideoSync& v) {
  v.map = base::required<SyncMap>(in, "map");
  v.firstFrameHost = base::required<double>(in, "firstFrameHost");
  v.measuredDelay = base::optional<double>(in, "measuredDelay");
  v.trim = base::required<double>(in, "trim");
  // Cleared first, so that reading into a used object cannot keep old delays when the member is
  // absent.
  v.cameraDelays.reset();
  if (const base::Json* delays = base::optionalMember(in, "cameraDelays")) {
    try {
      v.cameraDelays = base::readIntKeyedMap<double>(*delays);
    } catch (const base::JsonError& e) {
      // Rethrown with the member's name attached.
      throw e.within("cameraDelays");
    }
  }
  v.cook = base::optional<CookMark>(in, "cook");
}

}  // namespace corvel::core
