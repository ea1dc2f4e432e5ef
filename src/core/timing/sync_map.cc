/*
 * Converts the anchors and their map to and from JSON, with the map's list built from the
 * per-anchor form.
 */
#include "src/core/timing/sync_map.h"

namespace corvel::core {

void to_json(base::Json& out, const SyncMap::Anchor& v) {
  out = base::Json{{"session", v.session}, {"host", v.host}};
}

void from_json(const base::Json& in, SyncMap::Anchor& v) {
  v.session = base::required<double>(in, "session");
  v.host = base::required<double>(in, "host");
}

void to_json(base::Json& out, const SyncMap& v) {
  // Starts as an explicit array so that a map without anchors still writes an empty list.
  base::Json anchors = base::Json::array();
  for (const auto& a : v.anchors) anchors.push_back(a);
  out = base::Json{{"anchors", std::move(anchors)}};
}

void from_json(const base::Json& in, SyncMap& v) {
  // Replaces the anchors as a whole, in stored order, rather than replaying them through add.
  v.anchors = base::required<std::vector<SyncMap::Anchor>>(in, "anchors");
}

}  // namespace corvel::core
