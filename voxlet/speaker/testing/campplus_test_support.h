// Test support for the CAM++ embedder: model folders with the published
// graphs' names and tensors. The preprocessor is the package's own filterbank
// kernel ("campplus-fbank"); the network stand-in "campplus-test-stats" pools
// each feature band over time (standard deviation, then mean absolute change
// from frame to frame) into the first 160 of 192 values, so different voices
// give different directions.
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "voxlet/ml/kernel_backend.h"
#include "voxlet/model_names.h"
#include "voxlet/speaker/campplus_fbank.h"

namespace voxlet::testing {

using json = nlohmann::json;

inline void registerCampPlusTestKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerCampPlusPreprocessorKernel();
    ml::KernelRegistry::registerKernel("campplus-test-stats", [](const ml::MLModelDescription&, const json&) {
      return ml::ScriptFunction([](const ml::MLFeatureProvider& in, ml::MLState*) {
        const auto feats = in.featureValue("feats")->multiArrayValue();
        const auto values = feats->toFloats();
        const int64_t frames = feats->shape()[1], bands = feats->shape()[2];
        auto out = ml::MLMultiArray::make({1, 192}, ml::MLMultiArrayDataType::float32);
        float* o = out->data<float>();
        std::fill_n(o, 192, 0.0f);
        for (int64_t b = 0; b < bands && b < 80; ++b) {
          double sum = 0, squares = 0, change = 0;
          for (int64_t t = 0; t < frames; ++t) {
            const double v = values[static_cast<size_t>(t * bands + b)];
            sum += v;
            squares += v * v;
            if (t > 0) change += std::abs(v - values[static_cast<size_t>((t - 1) * bands + b)]);
          }
          const double n = static_cast<double>(std::max<int64_t>(frames, 1));
          o[b] = static_cast<float>(std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n))));
          o[80 + b] = static_cast<float>(change / n);
        }
        return std::map<std::string, ml::MLFeatureValue>{{"embedding", ml::MLFeatureValue::multiArray(out)}};
      });
    });
  });
}

inline json campPlusFeature(const std::string& name, std::vector<int64_t> shape, json ranges = nullptr) {
  json f = {{"name", name}, {"type", "multiArray"}, {"dataType", "float32"}, {"shape", shape}};
  if (!ranges.is_null()) f["shapeRange"] = ranges;
  return f;
}

// The preprocessor's document: at least one 25 ms frame of samples.
inline json campPlusPreprocessorDocument(const std::string& kernel = "campplus-fbank", json kernelConfig = nullptr) {
  json d = {{"backend", "kernel"},
            {"kernel", kernel},
            {"inputs", json::array({campPlusFeature("waveform", {1, 16000}, {{1, 1}, {400, -1}})})},
            {"outputs", json::array({campPlusFeature("features", {1, 98, 80}, {{1, 1}, {1, -1}, {80, 80}})})}};
  if (!kernelConfig.is_null()) d["kernelConfig"] = kernelConfig;
  return d;
}

inline json campPlusNetworkDocument(const std::string& kernel = "campplus-test-stats", json kernelConfig = nullptr) {
  json d = {{"backend", "kernel"},
            {"kernel", kernel},
            {"inputs", json::array({campPlusFeature("feats", {1, 98, 80}, {{1, 1}, {1, -1}, {80, 80}})})},
            {"outputs", json::array({campPlusFeature("embedding", {1, 192})})}};
  if (!kernelConfig.is_null()) d["kernelConfig"] = kernelConfig;
  return d;
}

// Published files of the repository: path → content.
inline std::map<std::string, std::string> campPlusFiles(const json& preprocessor = campPlusPreprocessorDocument(),
                                                        const json& network = campPlusNetworkDocument()) {
  registerCampPlusTestKernels();
  const std::string pre(ModelNames::CampPlus::preprocessorFile), net(ModelNames::CampPlus::modelFile);
  return {{pre + "/metadata.json", preprocessor.dump(2)},
          {pre + "/coremldata.bin", ""},
          {net + "/metadata.json", network.dump(2)},
          {net + "/coremldata.bin", ""}};
}

}  // namespace voxlet::testing
