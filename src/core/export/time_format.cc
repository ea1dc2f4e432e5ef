/*
 * Turns seconds into the two time texts shown to the user and picks the words that get a time
 * stamp. Both formatters floor to a whole second first and do the rest in integers, while the
 * stamps truncate toward zero.
 */
#include "src/core/export/time_format.h"

#include <cmath>
#include <cstdio>

#include "src/core/session/session_data.h"

namespace corvel::core {
namespace {

// Rounds toward minus infinity into the 64-bit range; not-a-number gives 0.
std::int64_t floorSeconds(double t) {
  // Tested first because NaN fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(t)) return 0;
  const double f = std::floor(t);
  // As a double this literal is 2^63, one more than INT64_MAX, so >= stops the first value the
  // cast cannot hold.
  if (f >= 9.2233720368547758e18) return INT64_MAX;
  if (f <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(f);
}

std::int64_t truncSeconds(double t) {
  if (std::isnan(t)) return 0;
  if (t >= 9.2233720368547758e18) return INT64_MAX;
  if (t <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<std::int64_t>(t);
}

}  // namespace

std::string formatTimecode(double seconds) {
  std::int64_t s = floorSeconds(seconds);
  if (s < 0) s = 0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "[%02lld:%02lld:%02lld]", static_cast<long long>(s / 3600),
                static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
  return buffer;
}

std::string formatElapsed(double seconds) {
  const std::int64_t a = floorSeconds(seconds);
  const std::int64_t s = a < 0 ? 0 : a;
  char buffer[48];
  // Negative times take this branch too, with s already held at 0.
  if (a < 3600) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>((s / 60) % 60),
                  static_cast<long long>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
  }
  return buffer;
}

std::map<std::int64_t, std::int64_t> timeMarkerIndices(const std::vector<Word>& words, int every) {
  const std::int64_t n = every < 1 ? 1 : every;
  std::map<std::int64_t, std::int64_t> out;
  std::int64_t last = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Integer division drops the rest: with n = 30, a start of 61.9 gives 61 / 30 * 30 = 60. As
    // last begins at 0, starts below n are not stamped.
    const std::int64_t mark = truncSeconds(words[i].start) / n * n;
    if (mark > last) {
      out.emplace(static_cast<std::int64_t>(i), mark);
      last = mark;
    }
  }
  return out;
}

}  // namespace corvel::core
