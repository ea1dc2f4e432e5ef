// The session-time to host-time map of a recording: anchors pairing the two
// clocks, in increasing order of both (the map builder only ever adds an
// anchor that goes back in neither clock). Plain value with its JSON form
// {"anchors": [{"session","host"}, ...]}; `anchors` is always written.
#pragma once

#include <optional>
#include <vector>

#include "src/base/json.h"

namespace corvel::core {

struct SyncMap {
  struct Anchor {
    double session = 0;  // session time, seconds
    double host = 0;     // host time at that session time, seconds

    friend bool operator==(const Anchor&, const Anchor&) = default;
  };

  std::vector<Anchor> anchors;

  // Appends (session, host) unless either is not finite or it would go back
  // in either clock. (Defined with SyncMapBuilder.)
  void add(double session, double host);
  // Linear between anchors, slope 1 before the first and after the last;
  // absent without anchors. Logarithmic in the number of anchors.
  std::optional<double> hostTime(double session) const;

  friend bool operator==(const SyncMap&, const SyncMap&) = default;
};

void to_json(base::Json& out, const SyncMap::Anchor& value);
void from_json(const base::Json& in, SyncMap::Anchor& value);
void to_json(base::Json& out, const SyncMap& value);
void from_json(const base::Json& in, SyncMap& value);

}  // namespace corvel::core
