// Test support for the Silero detector: models built in code with the
// detector's feature contract, whose answers a test scripts, and audio made of
// constant-level windows.
#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet::testing {

// The detector's inputs; no outputs are declared, so a script may give any.
inline ml::MLModelDescription sileroDescription() {
  ml::MLModelDescription d;
  for (auto f : {arrayFeature("audio_input", {1, 4160}), arrayFeature("hidden_state", {1, 128}),
                 arrayFeature("cell_state", {1, 128})})
    d.inputDescriptionsByName[f.name] = f;
  return d;
}

// The inputs of one prediction, as floats.
struct SileroCall {
  std::vector<float> audio, hidden, cell;
};

// A model answering with the loudness of the chunk (mean absolute value of
// its 4096 samples), a hidden state holding the first 128 input values and a
// cell state that counts the chunks; every call is recorded.
struct ScriptedSilero {
  using Answer = std::function<std::map<std::string, ml::MLFeatureValue>(const SileroCall&)>;

  static std::map<std::string, ml::MLFeatureValue> loudness(const SileroCall& call) {
    double sum = 0;
    for (size_t i = 64; i < call.audio.size(); ++i) sum += std::fabs(call.audio[i]);
    const float p = static_cast<float>(std::min(1.0, sum / 4096.0));
    std::vector<float> cell = call.cell;
    for (auto& v : cell) v += 1.0f;
    return {{"vad_output", floatArray({1, 1}, {p})},
            {"new_hidden_state", floatArray({1, 128}, std::vector<float>(call.audio.begin(), call.audio.begin() + 128))},
            {"new_cell_state", floatArray({1, 128}, cell)}};
  }

  explicit ScriptedSilero(Answer a = loudness) : answer(std::move(a)) {}

  ml::MLModelPtr model() {
    auto script = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
      SileroCall call{in.featureValue("audio_input")->multiArrayValue()->toFloats(),
                      in.featureValue("hidden_state")->multiArrayValue()->toFloats(),
                      in.featureValue("cell_state")->multiArrayValue()->toFloats()};
      calls.push_back(call);
      return answer(call);
    };
    return std::make_shared<ml::MLModel>(sileroDescription(), ml::MLModelConfiguration{},
                                         std::make_unique<ml::ScriptedBackend>(script));
  }

  Answer answer;
  std::vector<SileroCall> calls;
};

// Windows of 4096 samples, each of one constant level (the loudness model
// scores a window of level v as v).
inline std::vector<float> levels(const std::vector<float>& perWindow, size_t total = 0) {
  std::vector<float> out;
  for (float v : perWindow) out.insert(out.end(), 4096, v);
  if (total) out.resize(total, perWindow.empty() ? 0.0f : perWindow.back());
  return out;
}

}  // namespace voxlet::testing
