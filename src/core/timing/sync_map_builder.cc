/*
 * Builds the clock map during capture and looks host times up in it. A buffer that needs no anchor
 * only updates latestEnd_; a pause turns that end into an anchor and forces one for the next
 * buffer.
 */
#include "src/core/timing/sync_map_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvel::core {

void SyncMap::add(double session, double host) {
  if (!std::isfinite(session) || !std::isfinite(host)) return;
  // Equal values pass, so two anchors may share a session time and mark a pause as a jump in host
  // time.
  if (!anchors.empty() && (session < anchors.back().session || host < anchors.back().host)) return;
  anchors.push_back({session, host});
}

std::optional<double> SyncMap::hostTime(double s) const {
  if (anchors.empty()) return std::nullopt;
  const Anchor& first = anchors.front();
  // The negated comparison also catches NaN, which then comes back as NaN.
  if (!(s >= first.session)) return first.host + (s - first.session);
  // The first anchor whose session time is greater than s.
  const auto b = std::upper_bound(anchors.begin(), anchors.end(), s,
                                  [](double t, const Anchor& a) { return t < a.session; });
  // Here s is not before the first anchor, so b is past begin and has a predecessor. Among equal
  // session times A is the last one, which keeps the divisor below above zero.
  const Anchor& A = *std::prev(b);
  if (b == anchors.end()) return A.host + (s - A.session);
  return A.host + (s - A.session) * (b->host - A.host) / (b->session - A.session);
}

void SyncMapBuilder::note(double session, double host, double duration) {
  if (!forceNext_) {
    const double last = map.anchors.empty() ? -std::numeric_limits<double>::infinity() : map.anchors.back().session;
    if (interval > session - last) {
      latestEnd_ = SyncMap::Anchor{session + duration, host + duration};
      return;
    }
  }
  map.add(session, host);
  // The force ends here even when add refused the values.
  forceNext_ = false;
  latestEnd_ = SyncMap::Anchor{session + duration, host + duration};
}

void SyncMapBuilder::pause() {
  if (latestEnd_) map.add(latestEnd_->session, latestEnd_->host);
  // Cleared so that a second pause in a row adds no anchor.
  latestEnd_.reset();
  forceNext_ = true;
}

}  // namespace corvel::core
