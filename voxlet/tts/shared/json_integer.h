// Whole numbers read from the JSON of model files (ids, shapes, offsets).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace voxlet::tts {

// An integer JSON value that fits a signed 64-bit number; none for anything
// else, fractions included.
inline std::optional<int64_t> exactInteger(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace voxlet::tts
