/*
 * Turns environment variables into typed settings, with a fallback for text that does not parse.
 * process() hands out copies of one set built at its first call, unless an override has been put
 * in its place. The chunk-time switches bypass that set and query the environment on each call.
 * The parsers take the variable's value as an argument, so they run without touching the
 * environment.
 */
#include "voxlet/asr/nemotron/nemotron_multilingual_settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "voxlet/asr/nemotron/nemotron_text.h"
#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/asr/vocabulary/vocabulary_text.h"

namespace voxlet {

namespace {

// Guards gOverride only; the environment's settings are a const static and need no lock once
// built.
std::mutex gOverrideMutex;
std::optional<NemotronMultilingualSettings> gOverride;

NemotronMultilingualSettings fromEnvironment() {
  using S = NemotronMultilingualSettings;
  NemotronMultilingualSettings s;
  s.vadRmsThreshold = S::parseVadRmsThreshold(S::environment("VOXLET_VAD_RMS_THRESHOLD"));
  s.vadHangoverChunks = S::parseVadHangoverChunks(S::environment("VOXLET_VAD_HANGOVER_CHUNKS"));
  s.rescueRmsThreshold = S::parseRescueRmsThreshold(S::environment("VOXLET_RESCUE_RMS_THRESHOLD"));
  s.blankRescueEnabled = S::parseBlankRescueEnabled(S::environment("VOXLET_DISABLE_BLANK_RESCUE"));
  s.biasLogEnabled = S::parseBiasLogEnabled(S::environment("VOXLET_BIAS_LOG"));
  return s;
}

bool isOffWord(const std::string& value) {
  const std::string lower = vocabulary_text::lowercased(value);
  return lower == "0" || lower == "false" || lower == "no";
}

}  // namespace

NemotronMultilingualSettings NemotronMultilingualSettings::process() {
  // Built before the override is looked at, so the first call fixes the environment's values even
  // while an override is in force.
  static const NemotronMultilingualSettings environmentSettings = fromEnvironment();
  std::lock_guard lock(gOverrideMutex);
  return gOverride.value_or(environmentSettings);
}

void NemotronMultilingualSettings::setProcessSettingsForTesting(std::optional<NemotronMultilingualSettings> settings) {
  std::lock_guard lock(gOverrideMutex);
  // Passing nothing uncovers the settings kept from first use; the environment is not read again.
  gOverride = settings;
}

std::optional<std::string> NemotronMultilingualSettings::environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

std::optional<float> NemotronMultilingualSettings::parseFloat(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // from_chars takes no leading '+'; the number syntax does.
  if (body.front() == '+') {
    body.remove_prefix(1);
    // Without this test "+-1" would parse as -1, because from_chars does accept a minus sign.
    if (body.empty() || body.front() == '-' || body.front() == '+') return std::nullopt;
  }
  float value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Checked before the range error, since from_chars reports the end of the number even when it is
  // out of range: "1e99x" is refused here, while "1e99" goes on.
  if (end != body.data() + body.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Out of range reads as the infinity or zero of its sign, as strtof does.
    value = static_cast<float>(std::strtod(std::string(body).c_str(), nullptr));
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return value;
}

float NemotronMultilingualSettings::parseVadRmsThreshold(const std::optional<std::string>& value) {
  if (!value) return 0;
  auto v = parseFloat(*value);
  // The negated form also refuses NaN, which fails both comparisons.
  if (!v || !(*v > 0 && *v < 1)) return 0;
  return *v;
}

int64_t NemotronMultilingualSettings::parseVadHangoverChunks(const std::optional<std::string>& value) {
  if (!value) return 2;
  auto v = TokenText::parseDecimalId(*value);
  if (!v || *v < 1) return 2;
  return *v;
}

float NemotronMultilingualSettings::parseRescueRmsThreshold(const std::optional<std::string>& value) {
  if (!value) return 0.0025f;
  // No range check: "-1" and "inf" are kept as thresholds.
  return parseFloat(*value).value_or(0.0025f);
}

bool NemotronMultilingualSettings::parseBlankRescueEnabled(const std::optional<std::string>& value) {
  // The variable disables, so an off word keeps the rescue on. An empty value is not an off word
  // and turns it off.
  return !value || isOffWord(*value);
}

bool NemotronMultilingualSettings::parseBiasLogEnabled(const std::optional<std::string>& value) {
  // Does not use isOffWord: "no" turns the log on.
  if (!value || value->empty() || *value == "0") return false;
  return vocabulary_text::lowercased(*value) != "false";
}

bool NemotronMultilingualSettings::smartSpeculativeWanted(const std::optional<std::string>& value) {
  return !value || !isOffWord(*value);
}

bool NemotronMultilingualSettings::smartSpeculativeWanted() {
  return smartSpeculativeWanted(environment("VOXLET_ENABLE_SMART_SPECULATIVE"));
}

bool NemotronMultilingualSettings::tokenPreallocationDisabled() {
  return std::getenv("VOXLET_DISABLE_TOKEN_PREALLOC") != nullptr;
}

bool NemotronMultilingualSettings::tripleStageDisabled() { return std::getenv("VOXLET_DISABLE_TRIPLE_STAGE") != nullptr; }

}  // namespace voxlet
