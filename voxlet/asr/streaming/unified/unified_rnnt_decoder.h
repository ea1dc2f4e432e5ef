// UnifiedRnntDecoder: greedy transducer decoding for the Parakeet Unified
// models over a range of encoder frames, with the prediction network
// ("decoder") and the single-step joint network ("joint decision"). Its LSTM
// state and last token run on between calls, so consecutive streaming
// windows continue one hypothesis; the offline recognizer resets it per window.
//
// The stored state is the state before the last emitted token was fed, so
// the next call's first decoder run reproduces the prediction exactly. A call
// that throws leaves the stored state as it was.
//
// Model contract: the decoder takes "targets" int32 [1, 1], "target_length"
// int32 [1] (1), "h_in" and "c_in" float32 [layers, 1, hidden] and gives
// "decoder", "h_out" and "c_out"; the joint decision takes "encoder_step"
// float32 [1, D, 1] and "decoder_step" (the decoder's output) and gives
// "token_id" (element 0) and optionally "token_prob" (element 0).
//
// Owned by one recognizer and used from one operation at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "voxlet/asr/streaming/unified/unified_config.h"
#include "voxlet/ml/ml_model.h"

namespace voxlet {

class UnifiedRnntDecoder {
 public:
  struct Emission {
    int64_t token = 0;
    int64_t frame = 0;  // global encoder frame
    float prob = 0;     // the joint's token probability, 0 when it gives none
    bool operator==(const Emission&) const = default;
  };

  // Throws when the state arrays cannot be made.
  UnifiedRnntDecoder(ml::MLModelPtr decoderModel, ml::MLModelPtr jointDecisionModel, UnifiedConfig config);

  void reset();

  // Local frames [frameBegin, frameEnd) of `encoded` [1, D, T]; each
  // emission's frame is globalFrameOffset + the local frame. Throws model
  // errors and ASRError::processingFailed for missing outputs.
  std::vector<Emission> decode(const ml::MLMultiArray& encoded, int64_t frameBegin, int64_t frameEnd,
                               int64_t globalFrameOffset);

  int64_t lastToken() const { return lastToken_; }
  const ml::MLMultiArrayPtr& hState() const { return hState_; }
  const ml::MLMultiArrayPtr& cState() const { return cState_; }

 private:
  struct DecoderStep {
    ml::MLMultiArrayPtr output, h, c;
  };
  DecoderStep runDecoder(int64_t token, const ml::MLMultiArrayPtr& h, const ml::MLMultiArrayPtr& c) const;

  ml::MLModelPtr decoderModel_;
  ml::MLModelPtr jointDecisionModel_;
  UnifiedConfig config_;
  ml::MLMultiArrayPtr hState_, cState_;
  int64_t lastToken_ = 0;
};

}  // namespace voxlet
