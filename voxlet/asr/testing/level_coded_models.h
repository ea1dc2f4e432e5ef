// Stand-in model pieces shared by the offline engines' scripted models.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet::testing {

// A preprocessor of the 560-wide feature contract (Paraformer, SenseVoice):
// "waveform" [1, N] (scaled by 32768) to "features" [1, ⌈N / 960⌉, 560], one
// frame per 60 ms whose value 0 is the frame's level, scaled back.
// `onCall` hears the sample count of every call.
inline ml::MLModelPtr levelFramePreprocessor(std::function<void(int64_t)> onCall = nullptr) {
  return scriptedModel([onCall](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto waveform = in.featureValue("waveform")->multiArrayValue();
    const int64_t n = waveform->shape()[1];
    if (onCall) onCall(n);
    const int64_t frames = (n + 959) / 960;
    auto features = ml::MLMultiArray::make({1, frames, 560}, ml::MLMultiArrayDataType::float32);
    for (int64_t t = 0; t < frames; ++t)
      features->data<float>()[t * 560] =
          frameLevel(waveform->data<float>() + t * 960, static_cast<size_t>(std::min<int64_t>(960, n - t * 960))) /
          32768.0f;
    return std::map<std::string, ml::MLFeatureValue>{{"features", ml::MLFeatureValue::multiArray(features)}};
  });
}

}  // namespace voxlet::testing
