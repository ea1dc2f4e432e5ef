// The camera line-up record: the measured delay of each camera strip, the
// sync identifier and time of the latest measurement, and the arrangement
// (video device and camera regions) it is valid for; kept in the settings
// under "lineUp". And `LiveSync`, the delay by which live sound is held back
// to match the live picture.
//
// Plain values used by the app model on the main thread; the settings
// functions block on the settings file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/base/date.h"
#include "src/base/json.h"
#include "src/base/settings_store.h"
#include "src/core/timing/video_region.h"
#include "src/core/timing/video_sync.h"

namespace corvel::core {

struct LineUp {
  std::map<int, double> cameraDelays;  // seconds, by strip number
  std::uint32_t upsi = 0;
  base::Date measuredAt;
  std::string arrangement;

  static constexpr const char* settingsKey = "lineUp";

  // "device|strip:x,y,width,height|..." with strips in increasing order and
  // each coordinate in its shortest round-trip form; "-" for no device.
  static std::string arrangementKey(const std::optional<std::string>& videoDevice,
                                    const std::map<int, VideoRegion>& regions);
  // The saved record when it decodes and belongs to this arrangement.
  static std::optional<LineUp> load(const base::SettingsStore& store, const std::string& arrangement);
  // Leaves the stored value as it was when a delay is not finite.
  void save(base::SettingsStore& store) const;
  static void clear(base::SettingsStore& store);

  std::optional<double> maxDelay(const std::vector<int>& strips) const;
  // maxDelay, or 0; never negative.
  double liveDelay(const std::vector<int>& strips) const;
  // How far a strip's camera is ahead of the slowest shown; never negative.
  double lag(int strip, const std::vector<int>& strips) const;
  // A copy with the measured delays set (absent ones keep the old delay),
  // and the new identifier and date.
  LineUp merged(const std::map<int, std::optional<double>>& measured, std::uint32_t upsi, base::Date at) const;
  // Sets the video sync's camera delays to those of these strips (absent
  // when none) and drops its cook mark.
  void apply(VideoSync& videoSync, const std::vector<int>& strips) const;

  friend bool operator==(const LineUp&, const LineUp&) = default;
};

void to_json(base::Json& out, const LineUp& value);
void from_json(const base::Json& in, LineUp& value);

struct LiveSync {
  double soundDelay = 0;

  // The largest camera delay of the strips plus the trim, never negative.
  static LiveSync make(const std::optional<LineUp>& lineUp, const std::vector<int>& strips, double trim);

  friend bool operator==(const LiveSync&, const LiveSync&) = default;
};

}  // namespace corvel::core
