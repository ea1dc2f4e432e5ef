// Test helpers of the Nemotron recognizers: the package log captured by
// category, process-wide switches set for one test, and what a transcript's
// token timings say.
#pragma once

#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/asr_result.h"
#include "voxlet/asr/nemotron/nemotron_multilingual_settings.h"
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/testing/log_recorder.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet::testing {

// Every message logged while it lives, info and debug included; messages
// are the Nemotron streaming recognizer's unless a category is given.
class LogCapture : public LogRecorder {
 public:
  std::vector<std::string> messages(const std::string& category = "NemotronMultilingualStreaming") const {
    return LogRecorder::messages(category);
  }
  // Whether a message of the category starts with `prefix`.
  bool contains(const std::string& prefix, const std::string& category = "NemotronMultilingualStreaming") const {
    for (const auto& m : messages(category))
      if (m.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// The multilingual recognizer's process-wide settings replaced for one test.
class ScopedNemotronSettings {
 public:
  explicit ScopedNemotronSettings(NemotronMultilingualSettings settings) {
    NemotronMultilingualSettings::setProcessSettingsForTesting(settings);
  }
  ~ScopedNemotronSettings() { NemotronMultilingualSettings::setProcessSettingsForTesting(std::nullopt); }
};

inline std::vector<int64_t> tokenIdsOf(const std::vector<TokenTiming>& timings) {
  std::vector<int64_t> ids;
  for (const auto& t : timings) ids.push_back(t.tokenId);
  return ids;
}

inline std::vector<double> startTimesOf(const std::vector<TokenTiming>& timings) {
  std::vector<double> starts;
  for (const auto& t : timings) starts.push_back(t.startTime);
  return starts;
}

// Where the stand-ins time the words: the start of each word's frame.
inline std::vector<double> startTimesOf(const std::vector<NemotronSpokenWord>& words) {
  std::vector<double> starts;
  for (const auto& w : words) starts.push_back(static_cast<double>(w.frame) * 0.08);
  return starts;
}

}  // namespace voxlet::testing
