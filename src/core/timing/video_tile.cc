/*
 * Converts a tile to and from JSON, nesting the region in its own form; strip and region must be
 * present, while speaker and tileHeight may be missing.
 */
#include "src/core/timing/video_tile.h"

namespace corvel::core {

void to_json(base::Json& out, const VideoTile& v) {
  out = base::Json{{"strip", v.strip}, {"region", v.region}};
  base::putOptional(out, "speaker", v.speaker);
  base::putOptional(out, "tileHeight", v.tileHeight);
}

void from_json(const base::Json& in, VideoTile& v) {
  v.strip = base::required<int>(in, "strip");
  v.region = base::required<VideoRegion>(in, "region");
  v.speaker = base::optional<base::Uuid>(in, "speaker");
  v.tileHeight = base::optional<int>(in, "tileHeight");
}

}  // namespace corvel::core
