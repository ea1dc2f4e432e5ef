// Timings and numbers as the package's log lines and summaries show them.
// Pure; any thread.
#pragma once

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace voxlet {

// One number through a printf pattern that takes one double ("%.2f",
// "%.1f%%"); the text is cut at 63 bytes.
inline std::string formatNumber(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// The shortest text that reads back as the same 32-bit float, with at least
// one digit after the point ("0.84", "4.0", "1e-05"); "inf", "-inf", "nan".
inline std::string shortestFloatDecimal(float value) {
  char text[48];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  std::string s(text, end);
  if (ec == std::errc() && std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Seconds on the steady clock since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An array's shape as "[1, 80, 3000]".
inline std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace voxlet
