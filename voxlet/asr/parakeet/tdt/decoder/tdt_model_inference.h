// The cheap, checked calls into the decoder and joint models: a strided view
// over encoder frames, the reusable joint input, decoder-output normalisation
// and the joint step with its output backings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"

namespace voxlet {

// The raw value CoreML gives each element type, used in type error messages.
int64_t multiArrayDataTypeRawValue(ml::MLMultiArrayDataType type);

struct EncoderFrameView {
  int64_t hiddenSize = 0;
  int64_t count = 0;
  ml::MLMultiArrayPtr array;
  int64_t timeAxis = 2;
  int64_t hiddenAxis = 1;
  int64_t timeStride = 0;
  int64_t hiddenStride = 0;
  int64_t timeBaseOffset = 0;
  const float* basePointer = nullptr;

  // Accepts [1, hidden, time] or [1, time, hidden] float32; throws ASRError.processingFailed.
  EncoderFrameView(ml::MLMultiArrayPtr encoderOutput, int64_t validLength, int64_t expectedHiddenSize);
  void copyFrame(int64_t index, float* destination, int64_t destinationStride) const;
};

class ReusableJointInputProvider final : public ml::MLFeatureProvider {
 public:
  ReusableJointInputProvider(ml::MLMultiArrayPtr encoderStep, ml::MLMultiArrayPtr decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
  std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
  std::optional<ml::MLFeatureValue> featureValue(const std::string& name) const override;
  const ml::MLMultiArrayPtr& encoderStep() const { return encoderStep_; }
  const ml::MLMultiArrayPtr& decoderStep() const { return decoderStep_; }

 private:
  ml::MLMultiArrayPtr encoderStep_;
  ml::MLMultiArrayPtr decoderStep_;
};

struct TdtJointDecision {
  int64_t token = 0;
  float probability = 0;
  int64_t durationBin = 0;
  std::optional<std::vector<int>> topKIds;
  std::optional<std::vector<float>> topKLogits;
};

struct TdtModelInference {
  ml::MLPredictionOptions predictionOptions;

  // Copies a [1,1,640] or [1,640,1] decoder output into `into` ([1,640,1]) or a new aligned array.
  static ml::MLMultiArrayPtr normalizeDecoderProjection(const ml::MLMultiArray& projection,
                                                        ml::MLMultiArrayPtr into = nullptr);

  TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                    const ml::MLModel& model, float* encoderDestPtr, int64_t encoderDestStride,
                                    const ReusableJointInputProvider& inputProvider,
                                    const ml::MLMultiArrayPtr& tokenIdBacking,
                                    const ml::MLMultiArrayPtr& tokenProbBacking,
                                    const ml::MLMultiArrayPtr& durationBacking, bool needsTopK);

  static std::optional<std::vector<int64_t>> extractInt32Array(const ml::MLFeatureProvider& from,
                                                               const std::string& key);
  static std::optional<std::vector<float>> extractFloat32Array(const ml::MLFeatureProvider& from,
                                                               const std::string& key);
};

// The named output as a multi-array, else ASRError.processingFailed(errorMessage).
ml::MLMultiArrayPtr extractMultiArrayFeature(const ml::MLFeatureProvider& from, const std::string& key,
                                             const std::string& errorMessage);

}  // namespace voxlet
