// Greedy token-and-duration transducer decoding of one window of encoder
// output, carrying the decoder state from window to window.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "voxlet/asr/parakeet/asr_config.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_decoder_state.h"
#include "voxlet/asr/parakeet/tdt/decoder/tdt_model_inference.h"
#include "voxlet/asr/parakeet/vocabulary.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/language.h"

namespace voxlet {

struct TdtDecodeRequest {
  ml::MLMultiArrayPtr encoderOutput;
  int64_t encoderSequenceLength = 0;
  int64_t actualAudioFrames = 0;
  int64_t contextFrameAdjustment = 0;
  bool isLastChunk = false;
  int64_t globalFrameOffset = 0;
  std::optional<Language> language;
  const Vocabulary* vocabulary = nullptr;
  const std::set<int>* punctuationTokenIds = nullptr;  // null: the three default ids
  std::optional<int64_t> emitTokensAfterGlobalFrame;
  std::optional<int64_t> initialTimeIndexOverride;
};

class TdtDecoderV3 {
 public:
  TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference = {})
      : logger_(std::move(logger)), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

  const ASRConfig& config() const { return config_; }

  // Decodes the first min(actualAudioFrames, encoderSequenceLength) frames.
  // Updates the state in place; model errors pass through, checks fail with
  // ASRError.processingFailed.
  TdtHypothesis decodeWithTimings(const TdtDecodeRequest& request, const ml::MLModel& decoderModel,
                                  const ml::MLModel& jointModel, TdtDecoderState& decoderState);

  // The start frame a call uses for a state and the caller's adjustments.
  static int64_t startFrame(const TdtDecoderState& state, int64_t contextFrameAdjustment,
                            std::optional<int64_t> initialTimeIndexOverride);

  static const std::set<int>& englishBlocklist();
  // Replaces a blocklisted label by the best Latin top-K candidate (French only).
  static void applyEnglishBlocklist(int64_t& label, float& confidence, const std::vector<int>& topKIds,
                                    const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                    int64_t blankId);
  // Replaces a label outside the language's script by the filter's candidate.
  static void tokenLanguageFilter(int64_t& label, float& confidence, const std::vector<int>& topKIds,
                                  const std::vector<float>& topKLogits, Language language,
                                  const Vocabulary& vocabulary, int64_t blankId);

 private:
  AppLogger logger_;
  ASRConfig config_;
  TdtModelInference modelInference_;
};

}  // namespace voxlet
