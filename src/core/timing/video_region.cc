/*
 * Converts a region to and from a JSON object of four numbers; reading stores the numbers as
 * given, without clamping them.
 */
#include "src/core/timing/video_region.h"

namespace corvel::core {

void to_json(base::Json& out, const VideoRegion& v) {
  out = base::Json{{"x", v.x}, {"y", v.y}, {"width", v.width}, {"height", v.height}};
}

void from_json(const base::Json& in, VideoRegion& v) {
  v.x = base::required<double>(in, "x");
  v.y = base::required<double>(in, "y");
  v.width = base::required<double>(in, "width");
  v.height = base::required<double>(in, "height");
}

}  // namespace corvel::core
