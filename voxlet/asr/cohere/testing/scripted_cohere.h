// Stand-in Cohere models built in code, for tests and benchmarks.
//
// The encoder records the feature length of every pass and answers
// `hidden_states` of 438 frames. The decoder answers a script: at step s ≥ 9
// the logits favour script[s − 9] (the end token once the script is used
// up), before that a token the loop must discard. It checks on every step
// that the caches it is handed are the ones it gave back the step before (it
// marks position s of every cache), and records what each step was fed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/asr/cohere/cohere_pipeline.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/ml_fixtures.h"

namespace voxlet::testing {

struct CohereStep {
  int64_t inputId = 0;
  int64_t positionId = 0;
  std::vector<float> selfMask;
  std::vector<float> crossMask;
  ml::MLMultiArrayDataType cacheType = ml::MLMultiArrayDataType::float16;
  bool cachesCarried = true;
};

struct ScriptedCohereOptions {
  std::vector<int64_t> script;
  std::optional<ml::MLMultiArrayDataType> declaredCacheType = ml::MLMultiArrayDataType::float16;
  int64_t encoderFrames = 438;
  std::optional<int64_t> dropCacheLayerAtStep;  // leave k_cache_<layer>_out out at this step
  int64_t droppedLayer = 3;
  bool dropLogits = false;
};

struct ScriptedCohereRecord {
  std::mutex mutex;
  std::vector<int64_t> featureLengths;
  std::vector<CohereStep> steps;
};

inline CoherePipeline::LoadedModels makeScriptedCohere(const ScriptedCohereOptions& options,
                                                       std::shared_ptr<ScriptedCohereRecord> record) {
  using ml::MLFeatureValue;
  using ml::MLMultiArray;
  using ml::MLMultiArrayDataType;
  using Outputs = std::map<std::string, MLFeatureValue>;
  CoherePipeline::LoadedModels models;
  models.encoder = scriptedModel([record, options](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto length = in.featureValue("feature_length")->multiArrayValue();
    {
      std::lock_guard lock(record->mutex);
      record->featureLengths.push_back(static_cast<int64_t>(length->number(0)));
    }
    auto hidden = MLMultiArray::make({1, options.encoderFrames, 8}, MLMultiArrayDataType::float16);
    return Outputs{{"hidden_states", MLFeatureValue::multiArray(hidden)}};
  });

  ml::MLModelDescription description;
  if (options.declaredCacheType)
    description.inputDescriptionsByName["k_cache_0"] =
        arrayFeature("k_cache_0", {1, 8, 108, 128}, *options.declaredCacheType);
  models.decoder = scriptedModel([record, options](const ml::MLFeatureProvider& in, ml::MLState*) {
    CohereStep step;
    step.inputId = static_cast<int64_t>(in.featureValue("input_id")->multiArrayValue()->number(0));
    step.positionId = static_cast<int64_t>(in.featureValue("position_id")->multiArrayValue()->number(0));
    step.selfMask = in.featureValue("attention_mask")->multiArrayValue()->toFloats();
    step.crossMask = in.featureValue("cross_attention_mask")->multiArrayValue()->toFloats();
    Outputs out;
    for (int layer = 0; layer < 8; ++layer) {
      for (const char* kind : {"k", "v"}) {
        const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
        const auto cache = in.featureValue(name)->multiArrayValue();
        step.cacheType = cache->dataType();
        // Positions before this step are marked, the rest are not.
        for (int64_t p = 0; p < 108; ++p) {
          const int64_t at[4] = {0, 0, p, 0};
          const bool marked = cache->number(std::span<const int64_t>(at)) == 1.0;
          if (marked != (p < step.positionId)) step.cachesCarried = false;
        }
        auto next = MLMultiArray::make(cache->shape(), cache->dataType());
        ml::copyArrayElements(*cache, *next);
        const int64_t at[4] = {0, 0, step.positionId, 0};
        next->setNumber(std::span<const int64_t>(at), 1.0);
        const bool drop = options.dropCacheLayerAtStep == step.positionId && layer == options.droppedLayer &&
                          std::string(kind) == "k";
        if (!drop) out.emplace(name + "_out", MLFeatureValue::multiArray(next));
      }
    }
    auto logits = MLMultiArray::make({1, 1, CohereAsrConfig::vocabSize}, MLMultiArrayDataType::float16);
    const int64_t s = step.positionId;
    const int64_t token = s < 9 ? 4242
                          : s - 9 < static_cast<int64_t>(options.script.size())
                              ? options.script[static_cast<size_t>(s - 9)]
                              : CohereAsrConfig::SpecialTokens::eosToken;
    logits->setNumber(token, 1.0);
    if (!options.dropLogits) out.emplace("logits", MLFeatureValue::multiArray(logits));
    std::lock_guard lock(record->mutex);
    record->steps.push_back(std::move(step));
    return out;
  }, description);
  for (int t = 100; t < 1000; ++t) models.vocabulary[t] = "\u2581w" + std::to_string(t);
  return models;
}

}  // namespace voxlet::testing
