/*
 * Writes a time in seconds either as local text through ICU or as a UTC stamp through gmtime_r().
 * Both paths first pass the value through sane(), so neither converts a number outside years 1 to
 * 9999. The stamp also serves as the fallback for the local text.
 */
#include "src/core/export/export_dates.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

namespace corvel::core::ExportDates {

namespace {

// Beyond about ±292 billion years a time_t overflows; far sooner a year stops
// fitting four digits. Keep to years 1 to 9999.
double sane(double seconds) {
  constexpr double kEarliest = -62135596800.0;  // 0001-01-01T00:00:00Z
  constexpr double kLatest = 253402300799.0;    // 9999-12-31T23:59:59Z
  // The finite test is needed for NaN, which would slip past both comparisons.
  if (!std::isfinite(seconds) || seconds < kEarliest || seconds > kLatest) return 0;
  return seconds;
}

}  // namespace

std::string localDateTime(double secondsSince1970) {
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, icu::Locale::getDefault()));
  if (!format) return iso8601(secondsSince1970);
  icu::UnicodeString text;
  // ICU counts in milliseconds.
  format->format(sane(secondsSince1970) * 1000.0, text);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

std::string iso8601(double secondsSince1970) {
  // floor() before the cast keeps times before 1970 right: -0.5 becomes -1, the last second of
  // 1969, where the cast alone would give 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(sane(secondsSince1970)));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

}  // namespace corvel::core::ExportDates
