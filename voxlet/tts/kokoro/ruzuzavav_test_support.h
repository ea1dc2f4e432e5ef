// Shared pieces of the Kokoro engine's tests: the kind or text of what a call
// throws, and a chain of scripted stages that records which stage ran with
// which input names and element types, answers with arrays of the published
// output names, and can be written as a repository folder that the model
// store loads like the real one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_arrays.h"
#include "voxlet/tts/kokoro/ruzuzavav_synthesizer.h"
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"

namespace voxlet::tts::kokoro::testing {

namespace A = RuzuzaVavArrays;
using T = ml::MLMultiArrayDataType;
using Outputs = std::map<std::string, ml::MLFeatureValue>;

// The kind of the RuzuzaVavError the call throws (a test failure otherwise).
inline RuzuzaVavError::Kind kindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuzuzaVavError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no RuzuzaVavError";
  return RuzuzaVavError::Kind::audioConversionFailed;
}

// The description of what the call throws; empty when it returns.
inline std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A chain of scripted stages that records which stage ran, with which input
// names and element types, and answers with arrays of the published names.
struct ScriptedChain {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::string> inputs;
  std::vector<float> durations = {2, 3, 1};
  std::function<void(RuzuzaVavStage)> during;

  ml::ScriptFunction script(RuzuzaVavStage s) {
    return [this, s](const ml::MLFeatureProvider& in, ml::MLState*) {
      {
        std::lock_guard lock(mutex);
        ran.emplace_back(rawValue(s));
        for (const auto& name : in.featureNames())
          inputs.push_back(std::string(rawValue(s)) + ":" + name + ":" +
                           std::string(ml::dataTypeName(in.featureValue(name)->multiArrayValue()->dataType())));
      }
      if (during) during(s);
      auto f = [](ml::MLMultiArrayPtr a) { return ml::MLFeatureValue::multiArray(std::move(a)); };
      switch (s) {
        case RuzuzaVavStage::albert: return Outputs{{"bert_dur", f(A::makeArray({1, 3, 4}, T::float32))}};
        case RuzuzaVavStage::postAlbert:
          return Outputs{{"duration", f(A::float32Array({1, int64_t(durations.size())}, durations))},
                         {"d", f(A::makeArray({1, 3, 4}, T::float32))},
                         {"t_en", f(A::makeArray({1, 4, 3}, T::float16))}};
        case RuzuzaVavStage::alignment:
          return Outputs{{"en", f(A::makeArray({1, 4, 6}, T::float16))}, {"asr", f(A::makeArray({1, 4, 6}, T::float32))}};
        case RuzuzaVavStage::prosody:
          return Outputs{{"F0", f(A::float16Array({1, 12}, std::vector<float>(12, 110.0f)))},
                         {"N", f(A::makeArray({1, 12}, T::float32))}};
        case RuzuzaVavStage::noise:
          return Outputs{{"x_source_0", f(A::makeArray({1, 12}, T::float32))},
                         {"x_source_1", f(A::makeArray({1, 12}, T::float32))}};
        case RuzuzaVavStage::vocoder: return Outputs{{"x_pre", f(A::makeArray({1, 2, 12}, T::float16))}};
        case RuzuzaVavStage::tail:
          return Outputs{{"audio", f(A::float32Array({1, 4}, std::vector<float>{0.5f, -0.5f, 0.25f, 0}))}};
      }
      return Outputs{};
    };
  }

  ml::MLModelPtr stage(RuzuzaVavStage s) {
    return std::make_shared<ml::MLModel>(ml::MLModelDescription{}, ml::MLModelConfiguration{},
                                         std::make_unique<ml::ScriptedBackend>(script(s)));
  }

  // Stage bundles (current, with the flexible-shape marker), a vocabulary of
  // "a" to "z" and the given raw voice packs, in `folder`. Scripts are
  // registered under `prefix` + stage name; the chain must outlive their use.
  void writeRepository(const std::filesystem::path& folder, const std::string& prefix,
                       const std::vector<std::string>& voices) {
    for (auto s : allStages()) {
      const auto name = prefix + std::string(rawValue(s));
      ml::ScriptedBackend::registerScript(name, script(s));
      const auto bundle = folder / bundleName(s);
      ml::ScriptedBackend::writeModelFolder(bundle, {}, name);
      writeBytes(bundle / "model.mil", "program [FlexibleShapeInformation = ()]");
    }
    std::string vocab = "{";
    for (char c = 'a'; c <= 'z'; ++c) vocab += std::string(c == 'a' ? "" : ",") + "\"" + c + "\": " + std::to_string(c - 'a' + 1);
    writeBytes(folder / "vocab.json", vocab + "}");
    for (const auto& voice : voices) {
      std::vector<float> values(RuzuzaVavVoicePack::kElementCount, 0.25f);
      std::filesystem::create_directories((folder / (voice + ".bin")).parent_path());
      writeBytes(folder / (voice + ".bin"), RuzuzaVavVoicePack(values).binaryData());
    }
  }

  RuzuzaVavModelsPtr table(std::optional<RuzuzaVavStage> without = std::nullopt) {
    auto models = std::make_shared<RuzuzaVavModels>();
    for (auto s : allStages())
      if (s != without) (*models)[s] = stage(s);
    return models;
  }
};


}  // namespace voxlet::tts::kokoro::testing
