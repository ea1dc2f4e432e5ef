// The transducer decoder's recurrent state, carried from window to window,
// and the result of one decode call.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voxlet/asr/parakeet/asr_config.h"
#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

inline constexpr int64_t kTdtDecoderHiddenSize = 640;

// Copying the value shares the two arrays; use copyOf() for an independent copy.
struct TdtDecoderState {
  ml::MLMultiArrayPtr hiddenState;  // [layers, 1, 640] float32
  ml::MLMultiArrayPtr cellState;
  std::optional<int64_t> lastToken;
  ml::MLMultiArrayPtr predictorOutput;  // null when not cached
  std::optional<int64_t> timeJump;

  // Fresh zeroed state; throws when the arrays cannot be allocated.
  explicit TdtDecoderState(int64_t decoderLayers);
  // The same state for callers with no failure path: an allocation failure ends the process.
  static TdtDecoderState make(int64_t decoderLayers);
  // Deep copy of the arrays, same lastToken and timeJump, no cached predictor output.
  static TdtDecoderState copyOf(const TdtDecoderState& source);

  // Takes "h_out" and "c_out" from a decoder prediction when present.
  void update(const ml::MLFeatureProvider& decoderOutput);
  // Zeroes both arrays and forgets token, predictor output and time jump.
  void reset();

 private:
  TdtDecoderState() = default;
};

struct TdtHypothesis {
  float score = 0;
  std::vector<int64_t> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<int64_t> timestamps;
  std::vector<int64_t> tokenDurations;
  std::vector<float> tokenConfidences;
  std::vector<int64_t> suppressedTokens;
  std::vector<int64_t> suppressedTimestamps;
  std::optional<int64_t> lastToken;

  explicit TdtHypothesis(const TdtDecoderState& state) : decState(state) {}
  bool isEmptyDecode() const { return ySequence.empty() && suppressedTokens.empty(); }
};

struct TdtDurationMapping {
  // Frames for a duration class; throws ASRError.processingFailed when out of range.
  static int64_t mapDurationBin(int64_t index, const std::vector<int64_t>& durationBins);
};

// The configuration of the version-2 models: blank id 1024.
struct TdtDecoderV2 {
  ASRConfig config;
  explicit TdtDecoderV2(ASRConfig c) : config(std::move(c)) { config.tdtConfig.blankId = 1024; }
};

}  // namespace voxlet
