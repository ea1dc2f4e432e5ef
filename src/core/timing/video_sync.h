// Everything needed to place the recorded video against the session clock:
// the session-to-host map built while recording, the host time of the
// video's first frame, the picture delay measured while recording, a manual
// trim, per-camera delays keyed by channel-strip index, and the cook mark.
// Delays and the trim are seconds by which the picture runs later than the
// sound. Plain value with its JSON form; the optional fields are left out when
// absent, and `cameraDelays` is an object keyed by decimal strip numbers.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "src/base/json.h"
#include "src/core/timing/cook_mark.h"
#include "src/core/timing/sync_map.h"

namespace corvel::core {

struct VideoSync {
  SyncMap map;
  double firstFrameHost = 0;
  std::optional<double> measuredDelay;
  double trim = 0;
  std::optional<std::map<int, double>> cameraDelays;
  std::optional<CookMark> cook;

  VideoSync() = default;
  // Camera delays and the cook mark start absent; the sync steps fill them.
  VideoSync(SyncMap map, double firstFrameHost, std::optional<double> measuredDelay, double trim)
      : map(std::move(map)), firstFrameHost(firstFrameHost), measuredDelay(measuredDelay), trim(trim) {}

  // Behaviour (defined in video_sync_timing.cc). The base delay is
  // measuredDelay or 0; a present but empty cameraDelays counts as absent.
  //
  // The camera's own delay, or the base delay.
  double delay(int strip) const;
  // The largest delay among the strips shown (the base delay for none).
  double playerDelay(const std::vector<int>& strips) const;
  // How early a strip's camera is when the player follows the slowest shown
  // camera; not limited at 0.
  double lag(int strip, const std::vector<int>& strips) const;
  // Video time of a session time with the base delay and trim.
  std::optional<double> videoTime(double session) const;
  // Video time of a session time for a picture showing these strips.
  std::optional<double> videoTime(double session, const std::vector<int>& strips) const;
  // The one shift editors receive: the mean camera delay (or the base
  // delay) plus the trim.
  double exportDelay() const;

  friend bool operator==(const VideoSync&, const VideoSync&) = default;
};

void to_json(base::Json& out, const VideoSync& value);
void from_json(const base::Json& in, VideoSync& value);

}  // namespace corvel::core
