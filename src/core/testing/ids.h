// Test support: UUIDs that differ only in their last byte, so the people and
// records of a test read as small numbers and sort in that order.
#pragma once

#include <cstdint>

#include "src/base/uuid.h"

namespace corvel::core::testing {

inline base::Uuid idOf(std::uint8_t n) {
  base::Uuid u;
  u.bytes[15] = n;
  return u;
}

}  // namespace corvel::core::testing
