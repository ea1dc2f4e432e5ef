// Test support for the segment diarizer: kernel models with the published
// feature contracts of "pyannote_segmentation" and "wespeaker_v2", answered
// from the audio itself, so synthetic recordings of speakers as tones (one
// frequency per speaker, see sortformer_test_support.h) diarize for real.
//
// "segment-seg-tones"   segmentation [1,1,160000] → "segments" [1,589,7]: the
//                       offline diarizer's tone segmentation with 589 frames
//                       (window-local slots in order of first appearance).
// "segment-embed-tones" embedding ("waveform" [3,160000], "mask" [3,589]) →
//                       "embedding" [3,256]: per row, the mask-weighted tone
//                       powers, unit length × 8, in the first 4 values.
// "segment-free-seg" / "segment-free-embed"  zero-cost answers of the same
//                       contracts (speaker 0 talks in every frame; a fixed
//                       embedding), for measuring the diarizer's own work.
// Scripted models built in code serve the unit tests that need exact scores.
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/core/diarizer_models.h"
#include "voxlet/diarizer/offline/testing/offline_diarizer_test_support.h"
#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/model_names.h"

namespace voxlet::testing {

inline constexpr int64_t kSegmentFrames = 589;

inline void registerSegmentDiarizerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace ml;
    registerOfflineDiarizerKernels();
    KernelRegistry::registerKernel("segment-embed-tones", [](const MLModelDescription&, const json&) {
      return ScriptFunction([](const MLFeatureProvider& in, MLState*) {
        const auto waveform = in.featureValue("waveform")->multiArrayValue()->toFloats();
        const auto maskArray = in.featureValue("mask")->multiArrayValue();
        const auto mask = maskArray->toFloats();
        const int64_t rows = maskArray->shape()[0], frames = maskArray->shape()[1];
        const int64_t span = kOfflineWindow / frames;
        auto out = MLMultiArray::make({rows, 256}, MLMultiArrayDataType::float32);
        float* o = out->data<float>();
        std::fill_n(o, out->count(), 0.0f);
        for (int64_t r = 0; r < rows; ++r) {
          std::vector<double> pooled(4, 0.0);
          for (int64_t f = 0; f < frames; ++f) {
            const float w = mask[static_cast<size_t>(r * frames + f)];
            if (w == 0) continue;
            auto p = tonePowers(waveform.data() + r * kOfflineWindow + f * span, span);
            for (size_t s = 0; s < 4; ++s) pooled[s] += w * std::sqrt(p[s]);
          }
          double norm = 0;
          for (double v : pooled) norm += v * v;
          if (norm <= 0) continue;
          for (size_t s = 0; s < 4; ++s) o[r * 256 + static_cast<int64_t>(s)] = static_cast<float>(8.0 * pooled[s] / std::sqrt(norm));
        }
        return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue::multiArray(out)}};
      });
    });
    KernelRegistry::registerKernel("segment-free-seg", [](const MLModelDescription&, const json&) {
      auto fixed = MLMultiArray::make({1, kSegmentFrames, 7}, MLMultiArrayDataType::float32);
      for (int64_t i = 0; i < kSegmentFrames; ++i) fixed->data<float>()[i * 7 + 1] = 10.0f;
      return ScriptFunction([fixed](const MLFeatureProvider&, MLState*) {
        return std::map<std::string, MLFeatureValue>{{"segments", MLFeatureValue::multiArray(fixed)}};
      });
    });
    KernelRegistry::registerKernel("segment-free-embed", [](const MLModelDescription&, const json&) {
      auto fixed = MLMultiArray::make({3, 256}, MLMultiArrayDataType::float32);
      for (int64_t i = 0; i < fixed->count(); ++i) fixed->data<float>()[i] = static_cast<float>(i % 5) * 0.3f + 0.1f;
      return ScriptFunction([fixed](const MLFeatureProvider&, MLState*) {
        return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue::multiArray(fixed)}};
      });
    });
  });
}

inline json segmentationDocument(const std::string& kernel, const json& config = json::object()) {
  return {{"backend", "kernel"},
          {"kernel", kernel},
          {"kernelConfig", config},
          {"inputs", json::array({arrayFeature("audio", "float32", {1, 1, kOfflineWindow})})},
          {"outputs", json::array({arrayFeature("segments", "float32", {1, kSegmentFrames, 7})})}};
}

inline json embeddingDocument(const std::string& kernel) {
  return {{"backend", "kernel"},
          {"kernel", kernel},
          {"inputs", json::array({arrayFeature("waveform", "float32", {3, kOfflineWindow}),
                                  arrayFeature("mask", "float32", {3, kSegmentFrames})})},
          {"outputs", json::array({arrayFeature("embedding", "float32", {3, 256})})}};
}

// The two published folders (name → document) answered by the tone kernels,
// or the zero-cost ones with `free`.
inline std::map<std::string, json> segmentDiarizerDocuments(bool free = false) {
  registerSegmentDiarizerKernels();
  return {{std::string(ModelNames::Diarizer::segmentationFile),
           free ? segmentationDocument("segment-free-seg")
                : segmentationDocument("offline-seg-tones", {{"frames", kSegmentFrames}})},
          {std::string(ModelNames::Diarizer::embeddingFile),
           embeddingDocument(free ? "segment-free-embed" : "segment-embed-tones")}};
}

// Both models loaded from folders written under `root`.
inline DiarizerModels toneDiarizerModels(const std::filesystem::path& root, bool free = false) {
  std::map<std::string, std::filesystem::path> folders;
  for (const auto& [name, document] : segmentDiarizerDocuments(free)) folders[name] = writeModelFolder(root / name, document);
  return DiarizerModels::load(folders[std::string(ModelNames::Diarizer::segmentationFile)],
                              folders[std::string(ModelNames::Diarizer::embeddingFile)]);
}

// A model built in code over a script, declaring float32 multi-array features.
inline ml::MLModelPtr scriptedModel(const std::map<std::string, std::vector<int64_t>>& inputs,
                                    const std::map<std::string, std::vector<int64_t>>& outputs,
                                    ml::ScriptFunction script) {
  ml::MLModelDescription d;
  for (const auto& [name, shape] : inputs) {
    ml::MLFeatureDescription f;
    f.name = name;
    f.multiArrayConstraint = ml::MLMultiArrayConstraint{shape, ml::MLMultiArrayDataType::float32, {}};
    d.inputDescriptionsByName[name] = f;
  }
  for (const auto& [name, shape] : outputs) {
    ml::MLFeatureDescription f;
    f.name = name;
    f.multiArrayConstraint = ml::MLMultiArrayConstraint{shape, ml::MLMultiArrayDataType::float32, {}};
    d.outputDescriptionsByName[name] = f;
  }
  return std::make_shared<ml::MLModel>(d, ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(script)));
}

// A segmentation model answering every window with the same per-frame classes.
inline ml::MLModelPtr fixedSegmentationModel(const std::vector<int>& classes) {
  const auto frames = static_cast<int64_t>(classes.size());
  return scriptedModel({{"audio", {1, 1, kOfflineWindow}}}, {{"segments", {1, frames, 7}}},
                       [classes, frames](const ml::MLFeatureProvider&, ml::MLState*) {
                         auto out = ml::MLMultiArray::make({1, frames, 7}, ml::MLMultiArrayDataType::float32);
                         for (int64_t j = 0; j < frames; ++j) out->data<float>()[j * 7 + classes[static_cast<size_t>(j)]] = 1.0f;
                         return std::map<std::string, ml::MLFeatureValue>{{"segments", ml::MLFeatureValue::multiArray(out)}};
                       });
}

// Per-frame classes: `runs` of (class, frames), the rest silence (class 0).
inline std::vector<int> classRuns(const std::vector<std::pair<int, int>>& runs, int64_t frames = kSegmentFrames) {
  std::vector<int> classes;
  for (auto [c, n] : runs) classes.insert(classes.end(), static_cast<size_t>(n), c);
  classes.resize(static_cast<size_t>(frames), 0);
  return classes;
}

}  // namespace voxlet::testing
