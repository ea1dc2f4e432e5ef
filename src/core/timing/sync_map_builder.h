// Collects the session-time to host-time anchors of a recording while audio
// is captured: the first buffer and the first after every pause are always
// anchored, other buffer starts at most every `interval` seconds of session
// time, and every pause closes on the end of its last buffer.
//
// A plain value owned by one audio input and called under its lock from the
// capture thread: `note` is constant time and allocates only when it appends
// an anchor (about once per 10 s).
#pragma once

#include <optional>

#include "src/core/timing/sync_map.h"

namespace corvel::core {

class SyncMapBuilder {
 public:
  SyncMap map;
  double interval = 10.0;

  // A buffer whose first sample is at `session` and `host`, lasting `duration`.
  void note(double session, double host, double duration);
  void pause();

  const std::optional<SyncMap::Anchor>& latestEnd() const { return latestEnd_; }
  bool forceNext() const { return forceNext_; }

 private:
  std::optional<SyncMap::Anchor> latestEnd_;
  bool forceNext_ = true;
};

}  // namespace corvel::core
