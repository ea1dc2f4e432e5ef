/*
 * Walks the thermal zones under a folder and reports whether one has reached the lowest of its
 * passive, hot and critical trip points, stopping at the first that has. The helpers turn an
 * unreadable file into nullopt or an empty string, which the scan takes as a reason to move on.
 */
#include "src/platform/video/thermal_state.h"

#include <fstream>
#include <optional>
#include <string>

namespace corvel::platform {
namespace {

std::optional<long long> number(const std::filesystem::path& file) {
  std::ifstream in(file);
  long long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::string word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string value;
  in >> value;
  return value;
}

}  // namespace

bool thermalStateIsSerious(const std::filesystem::path& zones) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(zones, ec), end; !ec && it != end; it.increment(ec)) {
    const auto zone = it->path();
    if (zone.filename().string().rfind("thermal_zone", 0) != 0) continue;
    const auto temperature = number(zone / "temp");
    if (!temperature) continue;
    std::optional<long long> lowest;
    for (int trip = 0; trip < 32; ++trip) {
      const auto prefix = zone / ("trip_point_" + std::to_string(trip));
      const auto type = word(prefix.string() + "_type");
      // The first number without a type ends the scan.
      if (type.empty()) break;
      if (type != "passive" && type != "hot" && type != "critical") continue;
      const auto at = number(prefix.string() + "_temp");
      // A trip at or below zero would make nearly every zone look serious.
      if (at && *at > 0 && (!lowest || *at < *lowest)) lowest = at;
    }
    if (lowest && *temperature >= *lowest) return true;
  }
  return false;
}

}  // namespace corvel::platform
