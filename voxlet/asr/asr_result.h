// The speech package's recognition result and the timing records it carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/shared/asr_performance_metrics.h"

namespace voxlet {

// One decoded token with its span in seconds.
struct TokenTiming {
  std::string token;
  int64_t tokenId = 0;
  double startTime = 0;
  double endTime = 0;
  float confidence = 0;
  bool operator==(const TokenTiming&) const = default;
};

// One word with its span in seconds; words carry no confidence.
struct WordTiming {
  std::string word;
  double startTime = 0;
  double endTime = 0;
  bool operator==(const WordTiming&) const = default;
};

struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;        // seconds of caller audio; model padding not counted
  double processingTime = 0;  // wall-clock seconds
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;
  bool operator==(const ASRResult&) const = default;

  // duration / processingTime in single precision; unguarded for a zero time.
  float rtfx() const { return static_cast<float>(duration) / static_cast<float>(processingTime); }
  ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                          std::optional<std::vector<std::string>> applied) const;
};

// Groups pieces into words on the word-start mark (U+2581 or a space).
// "<blank>", "<pad>" and empty pieces are skipped; unmarked pieces (punctuation
// included) join the open word.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

void to_json(nlohmann::json& j, const TokenTiming& t);
void from_json(const nlohmann::json& j, TokenTiming& t);
void to_json(nlohmann::json& j, const WordTiming& w);
void from_json(const nlohmann::json& j, WordTiming& w);
void to_json(nlohmann::json& j, const ASRResult& r);
void from_json(const nlohmann::json& j, ASRResult& r);

}  // namespace voxlet
