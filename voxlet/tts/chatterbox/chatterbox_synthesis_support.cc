/*
 * Guards the step from raw model outputs to plain float vectors, turning short or non-finite
 * arrays into processingFailed, and formats the timing line of a finished synthesis.
 */
#include "voxlet/tts/chatterbox/chatterbox_synthesis_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"
#include "voxlet/tts/chatterbox/chatterbox_ml_support.h"

namespace voxlet::tts::chatterbox_support {

ml::MLMultiArrayPtr outputArray(const ml::MLFeatureProvider& outputs, const std::string& name) {
  const auto v = outputs.featureValue(name);
  return v ? v->multiArrayValue() : nullptr;
}

// This is a lower limit only: a larger array passes, so callers must index by the expected layout
// and not by the count.
void requireCount(const ml::MLMultiArray& array, int64_t minCount, const std::string& what) {
  if (array.count() < minCount) {
    throw ChatterboxError::processingFailed(what + " holds " + std::to_string(array.count()) + " values, expected " +
                                            std::to_string(minCount));
  }
}

// The size is checked before the values are copied out. The finite check then covers the whole
// array, including values beyond minCount.
std::vector<float> checkedValues(const ml::MLMultiArray& array, size_t minCount, const std::string& what) {
  requireCount(array, static_cast<int64_t>(minCount), what);
  auto values = ChatterboxMLSupport::floatBuffer(array);
  if (!chatterbox_ops::allFinite(values.data(), values.size())) {
    throw ChatterboxError::processingFailed(what + " holds non-finite values");
  }
  return values;
}

ml::MLMultiArrayPtr int32Scalar(int value) {
  auto a = ml::MLMultiArray::make({1}, ml::MLMultiArrayDataType::int32);
  a->data<int32_t>()[0] = value;
  return a;
}

std::string synthesisLogLine(const ChatterboxSynthesisResult& r) {
  // The cast drops the fraction, so 0.0129 s prints as 12.
  auto ms = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); };
  char duration[64];
  // 36000 samples / 24000 give 1.50.
  std::snprintf(duration, sizeof duration, "%.2f", static_cast<double>(r.samples.size()) / 24000.0);
  char perToken[64];
  // The floor of 1 avoids a division by zero when no step ran; 1.2 s over 48 steps gives 25.0.
  std::snprintf(perToken, sizeof perToken, "%.1f", r.decodeSeconds * 1000.0 / std::max(1, r.decodeSteps));
  return std::string("Synthesized ") + duration + "s (" + std::to_string(r.speechTokenCount) +
         " tokens): prefill " + ms(r.prefillSeconds) + "ms, decode " + perToken + "ms/token, flow " +
         ms(r.flowSeconds) + "ms, vocoder " + ms(r.vocoderSeconds) + "ms";
}

}  // namespace voxlet::tts::chatterbox_support
