// Strict reading of the package's JSON records: a missing key or a value of
// another type fails the whole record, never reads as zero.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace voxlet {

// The number under key; nlohmann's out_of_range when the key is missing, its
// type_error when the value is not a number.
inline double requiredNumber(const nlohmann::json& object, const char* key) {
  const auto& value = object.at(key);
  if (!value.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is not a number", &object);
  return value.get<double>();
}

}  // namespace voxlet
