// RnntDecoder: the greedy transducer decoder of the end-of-utterance
// streaming model (Parakeet EOU 120M). It walks the encoder frames of one
// chunk, asks the prediction and joint networks for tokens (at most two per
// frame), and stops at the model's end-of-utterance token. Its LSTM state and
// last token run on from chunk to chunk, so a stream decodes as one.
//
// A step runs either through the prediction network and the joint-decision
// network (two model calls) or through one fused model, chosen when the
// decoder is built.
//
// Model contract: the decoder takes "targets" int32 [1, 1] (the last token),
// "target_length" int32 [1] (1), "h_in" and "c_in" float32 [1, 1, 640] and
// gives "decoder" [1, D, U], "h_out" and "c_out"; the joint decision takes
// "encoder_step" [1, H, 1] and "decoder_step" [1, D, 1] and gives "token_id"
// (its first element is the token). The fused model takes "targets", "h_in",
// "c_in" and "encoder_step" and gives "token_id", "h_out" and "c_out". Token
// 1024 ends an utterance; 1026 is the blank.
//
// A call either succeeds and leaves the state after its last emitted token,
// or throws and leaves the state exactly as it was before the call, so the
// chunk can be decoded again. Not synchronised: its recognizer owns it and
// calls it from one operation at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"

namespace voxlet {

class RnntDecoderError : public std::runtime_error {
 public:
  static RnntDecoderError missingOutput(const std::string& name) { return RnntDecoderError(name); }
  const std::string& outputName() const { return name_; }

 private:
  explicit RnntDecoderError(const std::string& name)
      : std::runtime_error("RNNT decoder missing expected output: " + name), name_(name) {}
  std::string name_;
};

class RnntDecoder {
 public:
  struct DecodeResult {
    std::vector<int64_t> tokenIds;     // never blank, never the end-of-utterance token
    std::vector<int64_t> tokenFrames;  // encoder frame of each token within this call's output
    bool eouDetected = false;
    bool operator==(const DecodeResult&) const = default;
  };

  static constexpr int32_t blankId = 1026;
  static constexpr int32_t eouId = 1024;
  static constexpr int64_t maxSymbolsPerStep = 2;
  static constexpr int64_t hiddenSize = 640;
  static constexpr int64_t layers = 1;

  // The decoder and joint models are required even with a fused model.
  RnntDecoder(ml::MLModelPtr decoderModel, ml::MLModelPtr jointModel, ml::MLModelPtr fusedModel = nullptr);

  // Zero LSTM state, the blank as last token.
  void resetState();

  // Decodes frames skipFrames ..< min(T, validOutLen) of an encoder output
  // [1, H, T]. `timeOffset` does not change decoding or the frame indices.
  // Throws model errors and RnntDecoderError; the state is then unchanged.
  DecodeResult decodeWithEOU(const ml::MLMultiArray& encoderOutput, int64_t timeOffset, int64_t skipFrames,
                             std::optional<int64_t> validOutLen);

  bool usesFusedModel() const { return fusedModel_ != nullptr; }
  int32_t lastToken() const { return lastToken_; }
  const ml::MLMultiArrayPtr& hState() const { return hState_; }
  const ml::MLMultiArrayPtr& cState() const { return cState_; }

  static ml::MLMultiArrayPtr makeZeroState(int64_t layers, int64_t hiddenSize);

 private:
  struct Step {
    int32_t token;
    ml::MLMultiArrayPtr h, c;
  };
  Step runFusedStep(int32_t token, const ml::MLMultiArrayPtr& h, const ml::MLMultiArrayPtr& c,
                    const ml::MLMultiArrayPtr& encoderStep) const;
  Step runReferenceStep(int32_t token, const ml::MLMultiArrayPtr& h, const ml::MLMultiArrayPtr& c,
                        const ml::MLMultiArrayPtr& encoderStep) const;

  ml::MLModelPtr decoderModel_;
  ml::MLModelPtr jointModel_;
  ml::MLModelPtr fusedModel_;
  ml::MLMultiArrayPtr hState_;
  ml::MLMultiArrayPtr cState_;
  int32_t lastToken_ = blankId;
};

}  // namespace voxlet
