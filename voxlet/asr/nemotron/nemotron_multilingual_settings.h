// The tuning switches of the multilingual Nemotron recognizer, read from the
// process environment.
//
// The voice-activity gate, the blank-span rescue and the bias log are read once
// per process, on first use, and kept (later changes of the environment have no
// effect); tests may replace them for the process. The speculative, token-array
// and prefetch switches are read at every chunk. Unparsable values never fail:
// each falls back to its default. Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace voxlet {

struct NemotronMultilingualSettings {
  // VOXLET_VAD_RMS_THRESHOLD: 0 < v < 1 switches the gate on; 0 is off.
  float vadRmsThreshold = 0;
  // VOXLET_VAD_HANGOVER_CHUNKS: 1 or more; otherwise 2.
  int64_t vadHangoverChunks = 2;
  // VOXLET_RESCUE_RMS_THRESHOLD: any parsed value; 0.0025 otherwise.
  float rescueRmsThreshold = 0.0025f;
  // VOXLET_DISABLE_BLANK_RESCUE: on unless set to anything but 0, false or no.
  bool blankRescueEnabled = true;
  // VOXLET_BIAS_LOG: on unless absent, empty, "0" or "false".
  bool biasLogEnabled = false;

  bool operator==(const NemotronMultilingualSettings&) const = default;

  // The process's settings, read on first use.
  static NemotronMultilingualSettings process();
  // Replaces the process's settings (tests); nothing restores the environment's.
  static void setProcessSettingsForTesting(std::optional<NemotronMultilingualSettings> settings);

  // The parsers behind the settings, on a variable's value (nothing: absent).
  static float parseVadRmsThreshold(const std::optional<std::string>& value);
  static int64_t parseVadHangoverChunks(const std::optional<std::string>& value);
  static float parseRescueRmsThreshold(const std::optional<std::string>& value);
  static bool parseBlankRescueEnabled(const std::optional<std::string>& value);
  static bool parseBiasLogEnabled(const std::optional<std::string>& value);

  // Read at each use.
  // VOXLET_ENABLE_SMART_SPECULATIVE: on unless set to 0, false or no (any case).
  static bool smartSpeculativeWanted();
  static bool smartSpeculativeWanted(const std::optional<std::string>& value);
  // VOXLET_DISABLE_TOKEN_PREALLOC present with any value.
  static bool tokenPreallocationDisabled();
  // VOXLET_DISABLE_TRIPLE_STAGE present with any value.
  static bool tripleStageDisabled();

  static std::optional<std::string> environment(const char* name);
  // The whole text as a 32-bit float in the C locale's syntax, or nothing.
  static std::optional<float> parseFloat(const std::string& text);
};

}  // namespace voxlet
