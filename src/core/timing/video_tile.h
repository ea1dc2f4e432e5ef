// One camera tile of a video recorded as tiles: which channel strip's camera
// it shows, where it lies in the recorded picture, and, when known, the
// speaker it shows and the pixel height of one tile. Plain value with its
// JSON form; `speaker` and `tileHeight` are left out when absent.
#pragma once

#include <optional>

#include "src/base/json.h"
#include "src/base/uuid.h"
#include "src/core/timing/video_region.h"

namespace corvel::core {

struct VideoTile {
  int strip = 0;
  VideoRegion region;
  std::optional<base::Uuid> speaker;
  std::optional<int> tileHeight;

  friend bool operator==(const VideoTile&, const VideoTile&) = default;
};

void to_json(base::Json& out, const VideoTile& value);
void from_json(const base::Json& in, VideoTile& value);

}  // namespace corvel::core
