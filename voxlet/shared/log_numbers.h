// Timings and numbers as the package's log lines and summaries show them.
// Pure; any thread.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace voxlet {

// One number through a printf pattern that takes one double ("%.2f",
// "%.1f%%"); the text is cut at 63 bytes.
inline std::string formatNumber(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Seconds on the steady clock since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace voxlet
