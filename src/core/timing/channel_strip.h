// A channel strip: one microphone as the mixer shows it (input channel,
// label, mute, photo, colour, camera region and portrait crop), its JSON
// form, and the per-device list kept in the settings under "strips." plus
// the device's unique identifier.
//
// Plain values. The settings functions block on the settings file and are
// called from the main thread by the app model.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/json.h"
#include "src/base/settings_store.h"
#include "src/core/timing/video_region.h"

namespace corvel::core {

struct ChannelStrip {
  std::optional<int> channel;        // zero-based input channel; absent: no microphone
  std::string label;
  bool isMuted = false;
  std::optional<std::string> photo;  // file name in the photo folder
  std::optional<int> colorIndex;
  std::optional<VideoRegion> videoRegion;
  std::optional<double> panelCrop;   // 0 left ... 1 right within videoRegion; 0.5 when absent

  static constexpr int count = 3;
  // Three blank strips.
  static const std::vector<ChannelStrip>& empty();

  bool isLive() const { return channel.has_value() && !isMuted; }

  friend bool operator==(const ChannelStrip&, const ChannelStrip&) = default;
};

void to_json(base::Json& out, const ChannelStrip& value);
// Throws base::JsonError when "label" or "isMuted" is missing or a field has
// the wrong type.
void from_json(const base::Json& in, ChannelStrip& value);

namespace ChannelStrips {
// The settings key of a device's strip list.
std::string key(std::string_view deviceId);
// The device's stored list, kept to `ChannelStrip::count` strips, padded with
// blank ones, and with channels the device does not have cleared; `empty()`
// when nothing readable is stored.
std::vector<ChannelStrip> load(const base::SettingsStore& store, std::string_view deviceId, int channelCount);
// Throws base::JsonError when a value cannot be written (a crop or region
// that is not finite), std::system_error when the file cannot be written.
void save(base::SettingsStore& store, std::string_view deviceId, const std::vector<ChannelStrip>& strips);
}  // namespace ChannelStrips

}  // namespace corvel::core
