// An instant in time, kept the way saved documents carry it.
//
// Date holds seconds (with fraction) since 2001-01-01 00:00:00 UTC as a
// double, so a value read from a document and written back is bit-for-bit the
// same number. Plain value; thread-safe; never throws.
#pragma once

#include <compare>

namespace corvel::base {

struct Date {
  // Seconds between 1970-01-01 and 2001-01-01, both UTC.
  static constexpr double kUnixOffset = 978307200.0;

  double sinceReferenceDate = 0;

  static Date now();
  static Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - kUnixOffset}; }
  double unixSeconds() const { return sinceReferenceDate + kUnixOffset; }

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace corvel::base
