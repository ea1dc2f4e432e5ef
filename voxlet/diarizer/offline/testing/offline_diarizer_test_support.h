// Test support for the offline diarizer: kernel models with the published
// feature contracts whose answers come from the audio itself, so a synthetic
// recording of speakers as tones (one frequency per speaker) diarizes for real.
//
// "offline-seg-tones"   segmentation: per frame, the tone powers (Goertzel)
//                       decide who talks; window-local slots are given in order
//                       of first appearance within the window, so slot numbers
//                       differ between windows as a real model's do. Answers
//                       with the powerset class of the active slots.
// "offline-fbank-tones" filterbank: per frame, the tone powers in bins 0..3.
// "offline-embed-tones" embedding: the weighted mean of those frames, unit
//                       length, in the first 4 of 256 values.
// "offline-plda-scale"  PLDA: the first 128 values of each embedding × 30.
// "offline-free"        zero-cost stand-ins of every contract (for speed runs).
// kernelConfig {"frames": F} sets the segmentation's frames per window and
// {"answer": n} makes the segmentation answer for only n windows per batch.
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/diarizer/sortformer/testing/sortformer_test_support.h"
#include "voxlet/ml/kernel_backend.h"

namespace voxlet::testing {

// Samples per window: 10 seconds at the 16000 Hz that tonePowers assumes. The kernels use it as
// the distance between windows in a batch.
inline constexpr int64_t kOfflineWindow = 160000;
// Gives each filterbank frame 1600 samples, a tenth of a second.
inline constexpr int64_t kFbankFrames = 100;

// Returns one power per entry of speakerFrequencies(), in that order, so the index identifies the
// speaker. `n` must be above zero because the power is divided by its square.
inline std::vector<float> tonePowers(const float* x, int64_t n) {
  std::vector<float> out;
  for (double f : speakerFrequencies()) {
    const double w = 2 * M_PI * f / 16000.0, c = 2 * std::cos(w);
    // The last two states of the recurrence are all that the power formula needs, so no samples or
    // spectrum are stored.
    double s1 = 0, s2 = 0;
    for (int64_t i = 0; i < n; ++i) {
      const double s0 = x[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Dividing by the squared length makes the value independent of the span: a steady sine of
    // amplitude A gives about A² / 4, so 0.5 gives roughly 0.06.
    const double power = (s1 * s1 + s2 * s2 - c * s1 * s2) / static_cast<double>(n * n);
    out.push_back(static_cast<float>(power));
  }
  return out;
}

// The slots must be in ascending order without repeats, since the lookup compares whole lists. A
// combination not in the table, such as all three slots at once, comes back as class 0, the same
// as silence.
inline int powersetClass(const std::vector<int>& slots) {
  static const std::map<std::vector<int>, int> classes = {{{}, 0},        {{0}, 1},     {{1}, 2},    {{2}, 3},
                                                          {{0, 1}, 4},    {{0, 2}, 5},  {{1, 2}, 6}};
  auto it = classes.find(slots);
  return it == classes.end() ? 0 : it->second;
}

// The once-flag lets each test call this without registering the kernels again.
inline void registerOfflineDiarizerKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace ml;
    KernelRegistry::registerKernel("offline-seg-tones", [](const MLModelDescription&, const json& config) {
      const int64_t frames = config.value("frames", 200);
      // The default is far above any batch used here, so the minimum below leaves the batch size
      // unchanged. A smaller value shortens the answer, which the processor refuses when windows
      // are missing.
      const int64_t answer = config.value("answer", 1 << 30);
      return ScriptFunction([frames, answer](const MLFeatureProvider& in, MLState*) {
        const auto audio = in.featureValue("audio")->multiArrayValue();
        const int64_t batch = std::min(audio->shape()[0], answer);
        // Whole samples per frame: 200 frames give 800 each. With 589 frames it is 271, and the
        // last 381 samples of the window are not looked at.
        const int64_t span = kOfflineWindow / frames;
        auto out = MLMultiArray::make({batch, frames, 7}, MLMultiArrayDataType::float32);
        float* o = out->data<float>();
        std::fill_n(o, out->count(), 0.0f);
        const float* a = audio->data<float>();
        for (int64_t b = 0; b < batch; ++b) {
          // Starts afresh for each window, with -1 for a speaker not heard yet. If speaker 2 talks
          // first and speaker 0 later, they get slots 0 and 1 in this window, whatever they had in
          // the one before.
          std::vector<int> slotOf(speakerFrequencies().size(), -1);
          int next = 0;
          for (int64_t f = 0; f < frames; ++f) {
            auto p = tonePowers(a + b * kOfflineWindow + f * span, span);
            std::vector<int> slots;
            for (size_t s = 0; s < p.size(); ++s) {
              // By the A² / 4 rule this cuts off tones below an amplitude of about 0.06.
              if (p[s] < 1e-3f) continue;
              // Only three slots exist. A fourth speaker in the same window keeps -1 and is left
              // out of the frame.
              if (slotOf[s] < 0 && next < 3) slotOf[s] = next++;
              if (slotOf[s] >= 0) slots.push_back(slotOf[s]);
            }
            // Slots were collected in speaker order, which may give 1, 0; powersetClass finds only
            // the ascending form.
            std::sort(slots.begin(), slots.end());
            // The other six classes stay at 0, so after normalization the chosen one holds about
            // 0.9997.
            o[(b * frames + f) * 7 + powersetClass(slots)] = 10.0f;
          }
        }
        return std::map<std::string, MLFeatureValue>{{"segments", MLFeatureValue::multiArray(out)}};
      });
    });
    KernelRegistry::registerKernel("offline-fbank-tones", [](const MLModelDescription&, const json&) {
      return ScriptFunction([](const MLFeatureProvider& in, MLState*) {
        const float* a = in.featureValue("audio")->multiArrayValue()->data<float>();
        auto out = MLMultiArray::make({1, kFbankFrames, 80}, MLMultiArrayDataType::float32);
        float* o = out->data<float>();
        std::fill_n(o, out->count(), 0.0f);
        const int64_t span = kOfflineWindow / kFbankFrames;
        for (int64_t f = 0; f < kFbankFrames; ++f) {
          auto p = tonePowers(a + f * span, span);
          // The root turns power back into a value proportional to the tone's amplitude. Bins
          // without a tone stay zero.
          for (size_t s = 0; s < p.size(); ++s) o[f * 80 + static_cast<int64_t>(s)] = std::sqrt(p[s]);
        }
        return std::map<std::string, MLFeatureValue>{{"fbank_features", MLFeatureValue::multiArray(out)}};
      });
    });
    KernelRegistry::registerKernel("offline-embed-tones", [](const MLModelDescription&, const json&) {
      return ScriptFunction([](const MLFeatureProvider& in, MLState*) {
        const auto features = in.featureValue("fbank_features")->multiArrayValue()->toFloats();
        const auto weights = in.featureValue("weights")->multiArrayValue()->toFloats();
        // Derived from the 80 bins per frame that the filterbank kernel writes.
        const int64_t frames = static_cast<int64_t>(features.size()) / 80;
        std::vector<double> pooled(4, 0.0);
        for (int64_t f = 0; f < frames; ++f) {
          // Stretches the weights over the feature frames, as the two counts differ. With 589
          // weights and 100 frames, frame 50 reads weight 294. Multiplying before dividing keeps
          // the integer result from collapsing to zero.
          const float w = weights[static_cast<size_t>(f * static_cast<int64_t>(weights.size()) / frames)];
          // A plain weighted sum is enough: dividing by the total weight would only change the
          // length, which the normalization below removes.
          for (int64_t s = 0; s < 4; ++s) pooled[static_cast<size_t>(s)] += w * features[static_cast<size_t>(f * 80 + s)];
        }
        double norm = 0;
        for (double v : pooled) norm += v * v;
        // The small addition keeps all-zero weights from dividing by zero; the embedding is then
        // all zeros.
        norm = std::sqrt(norm) + 1e-9;
        auto out = MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32);
        float* o = out->data<float>();
        std::fill_n(o, 256, 0.0f);
        for (int64_t s = 0; s < 4; ++s) o[s] = static_cast<float>(pooled[static_cast<size_t>(s)] / norm);
        return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue::multiArray(out)}};
      });
    });
    // Keeps the first 128 of 256 values, which include the four that carry the tones. The common
    // factor of 30 changes the length of a vector but not the cosine between two of them.
    KernelRegistry::registerKernel("offline-plda-scale", [](const MLModelDescription&, const json&) {
      return ScriptFunction([](const MLFeatureProvider& in, MLState*) {
        const auto e = in.featureValue("embeddings")->multiArrayValue();
        const int64_t n = e->shape()[0];
        const auto values = e->toFloats();
        auto out = MLMultiArray::make({n, 128}, MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < n; ++i) {
          for (int64_t k = 0; k < 128; ++k) out->data<float>()[i * 128 + k] = 30.0f * values[static_cast<size_t>(i * 256 + k)];
        }
        return std::map<std::string, MLFeatureValue>{{"rho", MLFeatureValue::multiArray(out)}};
      });
    });
  });
}

// An array feature whose dimensions may vary: `ranges` holds one lowest and highest size per
// dimension, in the order of the shape.
inline json rangedFeature(const std::string& name, std::vector<int64_t> shape, json ranges) {
  json f = arrayFeature(name, "float32", std::move(shape));
  f["shapeRange"] = std::move(ranges);
  return f;
}

// The five published files: name → content.
inline std::map<std::string, std::string> offlineDiarizerFiles(const std::string& segmentationKernel = "offline-seg-tones",
                                                               const json& segmentationConfig = json::object(),
                                                               const std::string& fbankKernel = "offline-fbank-tones",
                                                               const std::string& embeddingKernel = "offline-embed-tones",
                                                               const std::string& pldaKernel = "offline-plda-scale") {
  // Uses the same key and default as the tone segmentation kernel, so the declared output shape
  // matches what that kernel answers.
  const int64_t frames = segmentationConfig.value("frames", 200);
  auto doc = [](const std::string& kernel, const json& config, json inputs, json outputs) {
    return json{{"backend", "kernel"}, {"kernel", kernel}, {"kernelConfig", config}, {"inputs", inputs}, {"outputs", outputs}}
        .dump(2);
  };
  std::map<std::string, std::string> files;
  // The batch dimension runs from 1 to 32, the largest batch the segmentation processor sends;
  // window length, frames and classes are fixed.
  files["Segmentation.mlmodelc/metadata.json"] =
      doc(segmentationKernel, segmentationConfig,
          json::array({rangedFeature("audio", {1, 1, kOfflineWindow}, {{1, 32}, {1, 1}, {kOfflineWindow, kOfflineWindow}})}),
          json::array({rangedFeature("segments", {1, frames, 7}, {{1, 32}, {frames, frames}, {7, 7}})}));
  files["FBank.mlmodelc/metadata.json"] =
      doc(fbankKernel, json::object(), json::array({arrayFeature("audio", "float32", {1, 1, kOfflineWindow})}),
          json::array({arrayFeature("fbank_features", "float32", {1, kFbankFrames, 80})}));
  // The weights input has a fixed length of 589, whatever frame count the segmentation uses. The
  // tone kernel copes by mapping frames to weights proportionally.
  files["Embedding.mlmodelc/metadata.json"] =
      doc(embeddingKernel, json::object(),
          json::array({arrayFeature("fbank_features", "float32", {1, kFbankFrames, 80}),
                       arrayFeature("weights", "float32", {1, 589})}),
          json::array({arrayFeature("embedding", "float32", {1, 256})}));
  // The range of 1 to 32 matches the batch limit of PLDATransform.
  files["PldaRho.mlmodelc/metadata.json"] =
      doc(pldaKernel, json::object(), json::array({rangedFeature("embeddings", {1, 256}, {{1, 32}, {256, 256}})}),
          json::array({rangedFeature("rho", {1, 128}, {{1, 32}, {128, 128}})}));
  for (const char* model : {"Segmentation", "FBank", "Embedding", "PldaRho"}) files[std::string(model) + ".mlmodelc/coremldata.bin"] = "";
  // Builds 128 float32 ones as raw bytes in the host's byte order.
  std::string psi(128 * 4, '\0');
  const float one = 1.0f;
  for (size_t i = 0; i < 128; ++i) std::memcpy(psi.data() + 4 * i, &one, 4);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Base64: three bytes become four characters of six bits each. The 512 bytes make 170 full
  // groups plus two bytes, so the text has 684 characters and ends in a single padding sign.
  for (size_t i = 0; i < psi.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(psi[i]) << 16;
    if (i + 1 < psi.size()) v |= static_cast<uint8_t>(psi[i + 1]) << 8;
    if (i + 2 < psi.size()) v |= static_cast<uint8_t>(psi[i + 2]);
    encoded += alphabet[(v >> 18) & 63];
    encoded += alphabet[(v >> 12) & 63];
    encoded += i + 1 < psi.size() ? alphabet[(v >> 6) & 63] : '=';
    encoded += i + 2 < psi.size() ? alphabet[v & 63] : '=';
  }
  files["plda-parameters.json"] = json{{"tensors", {{"psi", {{"data_base64", encoded}, {"shape", {128}}}}}}}.dump();
  return files;
}

}  // namespace voxlet::testing

namespace voxlet::testing {

// Zero-cost stand-ins of every contract, for measuring the pipeline's own
// work: the segmentation answers "speaker 0 talks" in every frame of every
// window, the others answer fixed arrays.
inline void registerFreeOfflineKernels() {
  // Has its own flag, so this set and the tone kernels can be registered independently and in
  // either order.
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace ml;
    KernelRegistry::registerKernel("offline-free-seg", [](const MLModelDescription&, const json& config) {
      // The default here is 589, while offlineDiarizerFiles declares 200 when no count is given.
      // Passing "frames" in the segmentation config keeps the two equal.
      const int64_t frames = config.value("frames", 589);
      return ScriptFunction([frames](const MLFeatureProvider& in, MLState*) {
        const int64_t batch = in.featureValue("audio")->multiArrayValue()->shape()[0];
        auto out = MLMultiArray::make({batch, frames, 7}, MLMultiArrayDataType::float32);
        float* o = out->data<float>();
        std::fill_n(o, out->count(), 0.0f);
        // Index 1 of the seven classes is slot 0 alone, as in powersetClass.
        for (int64_t i = 0; i < batch * frames; ++i) o[i * 7 + 1] = 10.0f;
        return std::map<std::string, MLFeatureValue>{{"segments", MLFeatureValue::multiArray(out)}};
      });
    });
    KernelRegistry::registerKernel("offline-free-fbank", [](const MLModelDescription&, const json&) {
      // Built once when the model is created and returned by each prediction, so the answers share
      // one array and callers must treat it as read-only.
      auto fixed = MLMultiArray::make({1, kFbankFrames, 80}, MLMultiArrayDataType::float32);
      std::fill_n(fixed->data<float>(), fixed->count(), 0.5f);
      return ScriptFunction([fixed](const MLFeatureProvider&, MLState*) {
        return std::map<std::string, MLFeatureValue>{{"fbank_features", MLFeatureValue::multiArray(fixed)}};
      });
    });
    KernelRegistry::registerKernel("offline-free-embed", [](const MLModelDescription&, const json&) {
      auto fixed = MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32);
      // Repeats seven values from 0.05 to 0.65. None is zero, so the vector has a usable length,
      // and each call gives the same embedding.
      for (int64_t i = 0; i < 256; ++i) fixed->data<float>()[i] = static_cast<float>(i % 7) * 0.1f + 0.05f;
      return ScriptFunction([fixed](const MLFeatureProvider&, MLState*) {
        return std::map<std::string, MLFeatureValue>{{"embedding", MLFeatureValue::multiArray(fixed)}};
      });
    });
    KernelRegistry::registerKernel("offline-free-plda", [](const MLModelDescription&, const json&) {
      return ScriptFunction([](const MLFeatureProvider& in, MLState*) {
        // The row count follows the input, because transformBatch requires 128 values for each
        // embedding it sent.
        const int64_t n = in.featureValue("embeddings")->multiArrayValue()->shape()[0];
        auto out = MLMultiArray::make({n, 128}, MLMultiArrayDataType::float32);
        std::fill_n(out->data<float>(), out->count(), 0.25f);
        return std::map<std::string, MLFeatureValue>{{"rho", MLFeatureValue::multiArray(out)}};
      });
    });
  });
}

}  // namespace voxlet::testing
