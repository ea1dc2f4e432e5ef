/*
 * Supplies tuning defaults that environment variables can override. A default asks for its
 * variable by name, the text goes through a strict parser, and an unset variable and an unparsable
 * one both come back as nullopt, so value_or covers the two cases alike. No error is reported for
 * a malformed setting.
 */
#include "voxlet/asr/vocabulary/context_biasing_constants.h"

#include <locale.h>

#include <cerrno>
#include <cstdlib>

namespace voxlet {

namespace {

// A variable that is set but empty gives an empty string, which the parsers then refuse.
std::optional<std::string> environmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Created once on first use and kept for the life of the process. Plain strtof follows the process
// locale, where the decimal separator may be a comma.
locale_t cLocale() {
  static locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return l;
}

}  // namespace

std::optional<int64_t> ContextBiasingConstants::parseInt(const std::string& value) {
  if (value.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') {
    negative = value[0] == '-';
    i = 1;
  }
  // A sign with no digits after it is not a number.
  if (i == value.size()) return std::nullopt;
  // Accumulate towards the negative side so that INT64_MIN parses too.
  int64_t result = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // "12" runs through -1 to -12 and is negated at the end; "-12" is returned as it stands.
    // Either builtin reports a result outside 64 bits.
    if (__builtin_mul_overflow(result, int64_t{10}, &result)) return std::nullopt;
    if (__builtin_sub_overflow(result, int64_t{digit}, &result)) return std::nullopt;
  }
  if (negative) return result;
  // The magnitude of INT64_MIN has no positive counterpart, so "9223372036854775808" is refused
  // while the same digits with a minus sign parse.
  if (result == INT64_MIN) return std::nullopt;
  return -result;
}

std::optional<float> ContextBiasingConstants::parseFloat(const std::string& value) {
  if (value.empty()) return std::nullopt;
  const char first = value[0];
  // strtof_l skips leading white space by itself, so it has to be refused beforehand.
  if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r')
    return std::nullopt;
  locale_t c = cLocale();
  if (!c) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  float v = strtof_l(value.c_str(), &end, c);
  // The number must use up the whole string: "1.5x" stops early, and text with no number leaves
  // end at the start.
  if (end != value.c_str() + value.size()) return std::nullopt;
  return v;
}

std::optional<bool> ContextBiasingConstants::parseBool(const std::string& value) {
  std::string lower = value;
  // Lowers ASCII letters only, independent of the locale.
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  return std::nullopt;
}

std::optional<int64_t> ContextBiasingConstants::envInt(const std::string& name) {
  auto v = environmentValue(name);
  return v ? parseInt(*v) : std::nullopt;
}
std::optional<float> ContextBiasingConstants::envFloat(const std::string& name) {
  auto v = environmentValue(name);
  return v ? parseFloat(*v) : std::nullopt;
}
std::optional<bool> ContextBiasingConstants::envBool(const std::string& name) {
  auto v = environmentValue(name);
  return v ? parseBool(*v) : std::nullopt;
}

int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
  return envInt("VOXL_CBW_TAPER_PIVOT").value_or(1);
}
float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
  return envFloat("VOXL_CBW_TAPER_EXP").value_or(2.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
  return envFloat("VOXL_SPOTTER_MIN_SIM").value_or(0.0f);
}
float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
  return envFloat("VOXL_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}
// "off" disables it, while an unrecognised word such as "maybe" leaves it enabled.
bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
  return envBool("VOXL_SPOTTER_RESCUE").value_or(true);
}

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(int64_t n) {
  // The higher threshold is tested first because a count above it exceeds both. The comparisons
  // are strict, so 100 still gets 0.55 and 101 gets 0.6.
  if (n > extraLargeVocabThreshold) return {0.6f, 4.5f};
  if (n > largeVocabThreshold) return {0.55f, 4.5f};
  return {0.5f, 4.5f};
}

}  // namespace voxlet
