// Small steps both Chatterbox synthesizers take around their models: reading
// an output that must be there, checking that an output is as large as the
// model contract says and holds numbers, filling int32 scalars, and the
// timing record of one synthesis. Pure helpers; any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"

namespace voxlet::tts {

// The synthesis report of both engines.
struct ChatterboxSynthesisResult {
  std::vector<float> samples;  // mono, 24 kHz
  int speechTokenCount = 0;    // speech tokens given to the flow stage
  double prefillSeconds = 0;
  double decodeSeconds = 0;
  int decodeSteps = 0;  // tokens sampled, the stop token included
  double flowSeconds = 0;
  double vocoderSeconds = 0;
};

namespace chatterbox_support {

// The named output array, or null when it is absent or not an array.
ml::MLMultiArrayPtr outputArray(const ml::MLFeatureProvider& outputs, const std::string& name);
// The array's values; fewer than `minCount` or any NaN or infinity is
// processingFailed naming `what`.
std::vector<float> checkedValues(const ml::MLMultiArray& array, size_t minCount, const std::string& what);
// Fewer than `minCount` values is processingFailed naming `what`.
void requireCount(const ml::MLMultiArray& array, int64_t minCount, const std::string& what);
ml::MLMultiArrayPtr int32Scalar(int value);
// The manager's one line about a finished synthesis.
std::string synthesisLogLine(const ChatterboxSynthesisResult& result);

}  // namespace chatterbox_support
}  // namespace voxlet::tts
