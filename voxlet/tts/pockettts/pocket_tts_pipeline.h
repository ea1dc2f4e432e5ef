// The model steps of PocketTTS generation: the flow language model's
// key/value cache and the predictions that read and extend it, the seeded
// noise and the flow decoder that turns a transformer output into a latent
// frame, the streaming Mimi decoder that turns a latent into 1,920 samples,
// and the small input arrays the steps take. Static operations without state
// of their own; a cache, a Mimi state and a generator belong to one caller.
//
// Every model output is checked before it is used: an output of the wrong
// size or type, or one holding NaN, is a processingFailed error naming the
// model, never passed on.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/pockettts/pocket_tts_constants.h"
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"
#include "voxlet/tts/pockettts/pocket_tts_keys.h"

namespace voxlet::tts {

// xoshiro256** seeded through SplitMix64: a given seed always gives the same noise.
class SeededRNG {
 public:
  explicit SeededRNG(uint64_t seed);
  uint64_t next();
  // A uniform integer in 0 ..< bound (Lemire's method on 32-bit draws).
  uint32_t bounded(uint32_t bound);
  const std::array<uint64_t, 4>& state() const { return s_; }

 private:
  std::array<uint64_t, 4> s_;
};

namespace PocketTtsSynthesizer {

using FeatureMap = std::map<std::string, ml::MLFeatureValue>;

struct KVCacheState {
  std::vector<ml::MLMultiArrayPtr> caches;
  std::optional<std::vector<ml::MLMultiArrayPtr>> vCaches;  // split layout only
  std::vector<ml::MLMultiArrayPtr> positions;
};

KVCacheState emptyKVCacheState(int layers, bool splitKV);
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);
KVCacheState cloneKVCacheState(const KVCacheState& state);
int kvCachePosition(const KVCacheState& state);
void validateKVCacheCapacity(int currentPosition, int additionalPositions);
ml::MLMultiArrayPtr createConditioningToken(const std::vector<float>& values, size_t offset, int dim);
void addCacheInputs(FeatureMap& inputs, const KVCacheState& state, int layers);
void extractCacheOutputs(const ml::MLFeatureProvider& outputs, KVCacheState& state, const PocketTtsLayerKeys& keys,
                         const std::string& modelLabel);

void runCondStep(const std::vector<float>& values, size_t offset, KVCacheState& state, const ml::MLModel& model,
                 const PocketTtsLayerKeys& keys);
void runCondPrefill(const std::vector<float>& flatConditioning, int tokenCount, KVCacheState& state,
                    const ml::MLModel& model, const PocketTtsLayerKeys& keys);

struct FlowLMStepResult {
  std::vector<float> transformerOut;  // transformerDim values
  float eosLogit = 0;
};
FlowLMStepResult runFlowLMStep(const ml::MLMultiArrayPtr& sequence, const ml::MLMultiArrayPtr& bosEmb,
                               KVCacheState& state, const ml::MLModel& model, const PocketTtsLayerKeys& keys);

KVCacheState prefillKVCache(const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const ml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

// The noise is scaled by the square root of the temperature: a negative or
// non-finite one would make every latent NaN. Throws processingFailed.
void validateTemperature(float temperature);
// The noise of one frame: 64 bounded draws, scaled by sqrt(temperature).
std::vector<float> flowNoise(float temperature, SeededRNG& rng);
std::vector<float> flowDecode(const std::vector<float>& transformerOut, float temperature, const ml::MLModel& model,
                              SeededRNG& rng);

struct MimiState {
  std::map<std::string, ml::MLMultiArrayPtr> tensors;
};
MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& keys);
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const ml::MLModel& model,
                                  const PocketTtsMimiKeys& keys);

std::vector<std::vector<float>> embedTokens(const std::vector<int32_t>& tokens,
                                            const PocketTtsConstantsBundle& constants);
ml::MLMultiArrayPtr createSequenceFromLatent(const std::vector<float>& latent);
ml::MLMultiArrayPtr createNaNSequence();
ml::MLMultiArrayPtr createBosEmbedding(const std::vector<float>& bos);
int estimateMaxFrames(const std::string& text);

// The first `count` values of a model output as floats (16- or 32-bit);
// throws processingFailed when it holds fewer, another type, or NaN.
std::vector<float> readModelFloats(const ml::MLMultiArray& array, size_t count, const std::string& what);

}  // namespace PocketTtsSynthesizer
}  // namespace voxlet::tts
