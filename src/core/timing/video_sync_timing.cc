// The timing behaviour of VideoSync: which delay each camera gets, where a
// session time lies in the recorded video, and the shift editors receive.
#include <algorithm>

#include "src/core/timing/video_sync.h"

namespace corvel::core {

namespace {
// Folds absent and empty into nullptr, which also keeps exportDelay from dividing by zero. The
// pointer refers into v and lasts only as long as its map.
const std::map<int, double>* delaysOf(const VideoSync& v) {
  return v.cameraDelays && !v.cameraDelays->empty() ? &*v.cameraDelays : nullptr;
}
}  // namespace

double VideoSync::delay(int strip) const {
  const double base = measuredDelay.value_or(0.0);
  const auto* delays = delaysOf(*this);
  if (!delays) return base;
  const auto it = delays->find(strip);
  return it == delays->end() ? base : it->second;
}

double VideoSync::playerDelay(const std::vector<int>& strips) const {
  if (!delaysOf(*this) || strips.empty()) return measuredDelay.value_or(0.0);
  // Starting from a real delay instead of 0 gives the right maximum when all delays are negative.
  double most = delay(strips.front());
  for (int s : strips) most = std::max(most, delay(s));
  return most;
}

double VideoSync::lag(int strip, const std::vector<int>& strips) const {
  if (!delaysOf(*this)) return 0;
  // With delays of 0.10 and 0.12 both shown, the first camera's lag is 0.02. A strip outside the
  // list can get a negative result.
  return playerDelay(strips) - delay(strip);
}

std::optional<double> VideoSync::videoTime(double session) const {
  const auto host = map.hostTime(session);
  if (!host) return std::nullopt;
  // With delay 0.1, host time 100, trim -0.04 and first frame at 90, the video time is 10.06.
  return ((measuredDelay.value_or(0.0) + *host) + trim) - firstFrameHost;
}

std::optional<double> VideoSync::videoTime(double session, const std::vector<int>& strips) const {
  const auto host = map.hostTime(session);
  if (!host) return std::nullopt;
  return ((playerDelay(strips) + *host) + trim) - firstFrameHost;
}

double VideoSync::exportDelay() const {
  const auto* delays = delaysOf(*this);
  double base = measuredDelay.value_or(0.0);
  if (delays) {
    // Every stored camera counts, shown or not: 0.1 and 0.2 give 0.15.
    double sum = 0;
    for (const auto& [strip, d] : *delays) sum += d;
    base = sum / static_cast<double>(delays->size());
  }
  return base + trim;
}

}  // namespace corvel::core
