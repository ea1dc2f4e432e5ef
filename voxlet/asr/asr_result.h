// The speech package's recognition result, a value record.
//
// Only the fields that the text normalizer's wrapper reads and rewrites are
// here so far; the transcription subsystem completes the record (its token
// timings in particular). The performance metrics are the speech foundation's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "voxlet/shared/asr_performance_metrics.h"

namespace voxlet {

struct TokenTiming {
  std::string token;
  int tokenId = 0;
  double startTime = 0;
  double endTime = 0;
  float confidence = 0;
  bool operator==(const TokenTiming&) const = default;
};

struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;        // seconds
  double processingTime = 0;  // seconds
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;
  bool operator==(const ASRResult&) const = default;
};

}  // namespace voxlet
