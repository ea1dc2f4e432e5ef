/*
 * Turns the system clock's time since 1970 into a 2001-based Date.
 */
#include "src/base/date.h"

#include <chrono>

namespace corvel::base {

Date Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The double keeps fractions: 978307200.5 becomes 0.5.
  return fromUnixSeconds(std::chrono::duration<double>(since).count());
}

}  // namespace corvel::base
