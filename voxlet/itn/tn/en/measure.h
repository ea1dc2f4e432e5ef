// Normalization of numbers with units ("5 kg" -> "five kilograms", "60 km/h",
// "10x20 m2", "5 kg/m"). Pure apart from the unit table, built once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::tn::en::measure {

struct UnitInfo {
  std::string singular;
  std::string plural;
};

// Written unit (exact bytes) -> its spoken forms.
const std::map<std::string, UnitInfo, std::less<>>& UNITS();

std::optional<std::string> parse(std::string_view span);

}  // namespace voxlet::itn::tn::en::measure
