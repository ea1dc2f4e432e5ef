/*
 * Checks the JSON forms of the sync, tile, region, clock and cook mark values: the exact text
 * where optional fields are absent, equality after a round trip, and JsonError for malformed
 * input.
 */
#include "src/core/timing/video_sync.h"

#include <gtest/gtest.h>

#include "src/core/timing/cook_mark.h"
#include "src/core/timing/timecode_clock.h"
#include "src/core/timing/video_tile.h"

namespace corvel::core {
namespace {

using base::Json;
using base::JsonError;

// Goes through encoded text rather than just a Json object, so the encoder and parser are tested
// as well as the conversions.
template <class T>
T roundTrip(const T& value) {
  return base::read<T>(base::parse(base::encodeCompact(Json(value))));
}

TEST(VideoSyncValues, OptionalFieldsAreLeftOutAndReadBack) {
  const VideoSync plain(SyncMap{}, 12.5, std::nullopt, -0.04);
  const Json j = plain;
  // Keys come out in alphabetical order, and an empty map still writes its anchors array.
  EXPECT_EQ(base::encodeCompact(j), R"({"firstFrameHost":12.5,"map":{"anchors":[]},"trim":-0.04})");
  EXPECT_EQ(roundTrip(plain), plain);

  VideoSync full(SyncMap{{{0, 1}, {2, 3.5}}}, 1, 0.1, 0);
  full.cameraDelays = std::map<int, double>{{3, 0.12}};
  // This is the largest unsigned 32-bit value; one more is among the values rejected below.
  full.cook = CookMark{4294967295u, 7.25};
  const Json k = full;
  EXPECT_EQ(k["cameraDelays"], (Json{{"3", 0.12}}));
  EXPECT_EQ(k["cook"]["upsi"], 4294967295u);
  EXPECT_EQ(roundTrip(full), full);
  EXPECT_NE(full, plain);
}

TEST(VideoSyncValues, TilesRegionsAndClocks) {
  const VideoTile bare{2, VideoRegion{0.5, 0, 0.5, 1}, std::nullopt, std::nullopt};
  EXPECT_EQ(base::encodeCompact(Json(bare)), R"({"region":{"height":1.0,"width":0.5,"x":0.5,"y":0.0},"strip":2})");
  EXPECT_EQ(roundTrip(bare), bare);
  const VideoTile named{0, VideoRegion::full, base::Uuid::random(), 540};
  EXPECT_EQ(roundTrip(named), named);
  EXPECT_EQ(base::read<VideoRegion>(base::parse(R"({"x":0,"y":0,"width":1,"height":1})")), VideoRegion::full);
  const TimecodeClock clock{3600.5, 25, false};
  EXPECT_EQ(roundTrip(clock), clock);
}

TEST(VideoSyncValues, BadValuesFailToRead) {
  // In order: a map without anchors, no firstFrameHost, an anchor with only its session time, a
  // strip key that is not an integer, delays as an array, and an upsi one past 32 bits.
  for (const char* text : {
           R"({"map":{},"firstFrameHost":0,"trim":0})",
           R"({"map":{"anchors":[]},"trim":0})",
           R"({"map":{"anchors":[{"session":1}]},"firstFrameHost":0,"trim":0})",
           R"({"map":{"anchors":[]},"firstFrameHost":0,"trim":0,"cameraDelays":{"1.5":0}})",
           R"({"map":{"anchors":[]},"firstFrameHost":0,"trim":0,"cameraDelays":[0.1]})",
           R"({"map":{"anchors":[]},"firstFrameHost":0,"trim":0,"cook":{"upsi":4294967296,"pop0":0}})",
       }) {
    EXPECT_THROW(base::read<VideoSync>(base::parse(text)), JsonError) << text;
  }
  // Negative numbers must fail too, not wrap round to a large unsigned value.
  EXPECT_THROW(base::read<CookMark>(base::parse(R"({"upsi":-1,"pop0":0})")), JsonError);
  EXPECT_THROW(base::read<TimecodeClock>(base::parse(R"({"startSeconds":0,"rate":25,"dropFrame":"no"})")), JsonError);
  EXPECT_THROW(base::read<VideoTile>(base::parse(R"({"strip":0})")), JsonError);
}

}  // namespace
}  // namespace corvel::core
