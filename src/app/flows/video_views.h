// What the views show of the video input: the devices offered, and the
// picture of a strip's tile and of the big camera panel. Plain values.
#pragma once

#include <string>

#include "src/app/flows/frame_hub.h"
#include "src/core/timing/video_region.h"

namespace corvel::app {

struct VideoDeviceEntry {
  std::string id;
  std::string name;
  friend bool operator==(const VideoDeviceEntry&, const VideoDeviceEntry&) = default;
};

// What a strip's tile shows: a hub, the camera's region of its picture, and
// how many seconds older a frame the tile shows.
struct StripVideo {
  const FrameHub* hub = nullptr;
  core::VideoRegion region;
  double lag = 0;
  friend bool operator==(const StripVideo&, const StripVideo&) = default;
};

struct PanelVideo {
  const FrameHub* hub = nullptr;
  core::VideoRegion region;
  double crop = 0.5;
  int strip = 0;
  double lag = 0;
  friend bool operator==(const PanelVideo&, const PanelVideo&) = default;
};

}  // namespace corvel::app
