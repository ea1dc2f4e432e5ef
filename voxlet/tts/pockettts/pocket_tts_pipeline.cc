/*
 * Holds the steps that turn a voice and text embeddings into audio samples, one frame at a time.
 * prefillKVCache builds the KV cache from the voice and the text; runFlowLMStep then advances it
 * by one position and yields a transformer vector and an end-of-speech logit. flowDecode turns
 * that vector plus seeded noise into a latent, and runMimiDecoder turns the latent into samples.
 * The KV cache and the Mimi state carry the history: each model call takes the current arrays as
 * inputs and its outputs replace them, so calls on one state must run in sequence. Problems with
 * shapes, sizes or outputs are thrown as processingFailed.
 */
#include "voxlet/tts/pockettts/pocket_tts_pipeline.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "voxlet/ml/ml_error.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/shared/safetensors_file.h"
#include "voxlet/tts/shared/split_mix64.h"

namespace voxlet::tts {

namespace {
// Rotates left. k must lie between 1 and 63, because k = 0 would shift by the full 64 bits, which
// is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

// Expands the one seed into the whole state with SplitMix64, so that neighbouring seeds such as 1
// and 2 still start from unrelated states.
SeededRNG::SeededRNG(uint64_t seed) {
  SplitMix64 seeder(seed);
  for (auto& word : s_) word = seeder.next();
}

// One step of xoshiro256**. The result is taken from the state before it is updated, and the order
// of the xors matters: each line uses words the lines above have already changed. Any change here
// alters the noise for every seed.
uint64_t SeededRNG::next() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// Uniform value in [0, bound) by multiplying and taking the high word. With bound 10, a draw of
// half the 32-bit range gives 5. Only the low 32 bits of next() are used. A bound of 0 returns 0
// and never reaches the modulo.
uint32_t SeededRNG::bounded(uint32_t bound) {
  uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(next())) * bound;
  if (static_cast<uint32_t>(m) < bound) {
    // This is 2^32 mod bound, worked out in 32-bit arithmetic. Draws whose low word falls below it
    // are repeated, since they would make some results likelier than others. For bound 6 it is 4,
    // so only low words 0 to 3 are rejected. The number of next() calls per value can therefore
    // vary.
    const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
    while (static_cast<uint32_t>(m) < threshold) m = static_cast<uint64_t>(static_cast<uint32_t>(next())) * bound;
  }
  return static_cast<uint32_t>(m >> 32);
}

namespace PocketTtsSynthesizer {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
constexpr int kCapacity = PocketTtsConstants::kvCacheMaxLen;
// Floats per cache position in the keys, and again in the values: 16 * 64 = 1024. It matches the
// last two dimensions of the cache arrays made below.
constexpr int64_t kPositionValues = 16 * 64;

PocketTTSError failed(const std::string& message) { return PocketTTSError::processingFailed(message); }

MLMultiArrayPtr floatArray(std::vector<int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

// One-element float array. Cache positions and the prefill's valid_len are passed to the models in
// this form, as floats rather than integers.
MLMultiArrayPtr counter(float value) {
  auto a = floatArray({1});
  a->data<float>()[0] = value;
  return a;
}

// Folds a missing output, one of another type and an empty array into nullptr, so callers need one
// check and can name the output in their own message.
MLMultiArrayPtr outputArray(const ml::MLFeatureProvider& outputs, const std::string& name) {
  const auto value = outputs.featureValue(name);
  if (!value || value->type() != ml::MLFeatureType::multiArray || !value->multiArrayValue()) return nullptr;
  return value->multiArrayValue();
}

std::shared_ptr<ml::MLFeatureProvider> predict(const ml::MLModel& model, FeatureMap inputs) {
  return model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
}

}  // namespace

// Copies the first count values out of a model output as 32-bit floats. More values than count are
// accepted and the rest ignored; fewer throw. NaN throws too, so a bad prediction stops here
// instead of spreading into later frames, but infinities pass.
std::vector<float> readModelFloats(const MLMultiArray& array, size_t count, const std::string& what) {
  if (array.dataType() != MLMultiArrayDataType::float32 && array.dataType() != MLMultiArrayDataType::float16)
    throw failed("PocketTTS " + what + " is not a 16- or 32-bit float array");
  if (static_cast<size_t>(array.count()) < count)
    throw failed("PocketTTS " + what + " holds " + std::to_string(array.count()) + " values, expected " +
                 std::to_string(count));
  std::vector<float> out(count);
  // A straight memory copy is right only for dense float32 data. Half floats and arrays with gaps
  // between rows go through number(), which reads element by element.
  if (array.isDense() && array.dataType() == MLMultiArrayDataType::float32) {
    if (count) std::memcpy(out.data(), array.dataPointer(), count * 4);
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array.number(static_cast<int64_t>(i)));
  }
  for (const float v : out)
    if (std::isnan(v)) throw failed("PocketTTS " + what + " holds NaN");
  return out;
}

// Builds the starting cache in the layout the model expects. Split models get separate key and
// value arrays per layer; the others get one array whose first dimension of 2 holds the keys and
// then the values. Each layer has its own position counter, starting at 0.
KVCacheState emptyKVCacheState(int layers, bool splitKV) {
  KVCacheState state;
  if (splitKV) state.vCaches.emplace();
  for (int i = 0; i < layers; ++i) {
    if (splitKV) {
      state.caches.push_back(floatArray({1, kCapacity, 16, 64}));
      state.vCaches->push_back(floatArray({1, kCapacity, 16, 64}));
    } else {
      state.caches.push_back(floatArray({2, 1, kCapacity, 16, 64}));
    }
    state.positions.push_back(counter(0));
  }
  return state;
}

// Rebuilds a cache from a stored voice, which spares running the voice prompt through the model.
// All sizes are checked before anything is allocated or copied.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
  if (static_cast<int>(snapshot.layers.size()) != layers)
    throw failed("voice snapshot layer count " + std::to_string(snapshot.layers.size()) + " != model layer count " +
                 std::to_string(layers));
  if (snapshot.cacheSeqLen > kCapacity)
    throw failed("voice snapshot seqLen " + std::to_string(snapshot.cacheSeqLen) + " exceeds model capacity " +
                 std::to_string(kCapacity));
  // Floats for the keys of one layer, and as many again for the values. A snapshot of 125
  // positions has 128000 of each, so its layer must hold exactly 256000.
  const size_t half = static_cast<size_t>(snapshot.cacheSeqLen) * kPositionValues;
  for (size_t i = 0; i < snapshot.layers.size(); ++i)
    if (snapshot.layers[i].cache.size() != half * 2)
      throw failed("voice snapshot layer " + std::to_string(i) + " has " +
                   std::to_string(snapshot.layers[i].cache.size()) + " floats, expected " + std::to_string(half * 2));
  KVCacheState state = emptyKVCacheState(layers, splitKV);
  for (size_t i = 0; i < snapshot.layers.size(); ++i) {
    const float* src = snapshot.layers[i].cache.data();
    float* keys = state.caches[i]->data<float>();
    // The snapshot packs the values right behind its used keys, but the combined model array
    // reserves room for the full capacity first. The values must therefore start kCapacity * 1024
    // floats in, not at half.
    float* values = splitKV ? (*state.vCaches)[i]->data<float>() : keys + kCapacity * kPositionValues;
    if (half) {
      std::memcpy(keys, src, half * 4);
      std::memcpy(values, src + half, half * 4);
    }
    // The counter comes from the layer's own offset, not from cacheSeqLen. If the layers' offsets
    // differ, kvCachePosition rejects the state at the next check.
    state.positions[i]->data<float>()[0] = static_cast<float>(snapshot.layers[i].offset);
  }
  return state;
}

// Deep copy with fresh arrays. Copying the struct alone would copy pointers and leave both states
// sharing the same memory.
KVCacheState cloneKVCacheState(const KVCacheState& state) {
  const auto copy = [](const MLMultiArrayPtr& a) {
    auto c = MLMultiArray::make(a->shape(), a->dataType());
    ml::copyArrayElements(*a, *c);
    return c;
  };
  KVCacheState out;
  for (const auto& a : state.caches) out.caches.push_back(copy(a));
  if (state.vCaches) {
    out.vCaches.emplace();
    for (const auto& a : *state.vCaches) out.vCaches->push_back(copy(a));
  }
  for (const auto& a : state.positions) out.positions.push_back(copy(a));
  return out;
}

// Returns the position that all layers agree on. The counters are floats and are compared after
// truncation to int. An empty counter is turned into NaN, so it fails the same test as a corrupt
// one.
int kvCachePosition(const KVCacheState& state) {
  if (state.positions.empty()) throw failed("PocketTTS KV cache state has no position counters");
  std::optional<int> common;
  for (const auto& p : state.positions) {
    const double v = p->count() > 0 ? static_cast<float>(p->number(0)) : std::nan("");
    // A counter that is not a finite integer-range number is as wrong as one that disagrees.
    if (!std::isfinite(v) || v < INT32_MIN || v > INT32_MAX || (common && *common != static_cast<int>(v)))
      throw failed("PocketTTS KV cache layer positions are inconsistent");
    common = static_cast<int>(v);
  }
  return *common;
}

// Filling the cache exactly is allowed: at one below capacity a single further position passes,
// and at capacity it throws. Callers check before predicting, so a refused step leaves the state
// as it was.
void validateKVCacheCapacity(int current, int additional) {
  if (current < 0 || current > kCapacity || additional < 0 || current + additional > kCapacity)
    throw failed("PocketTTS KV cache capacity exceeded: position " + std::to_string(current) + ", requested " +
                 std::to_string(additional) + " additional position(s), capacity " + std::to_string(kCapacity));
}

// Copies dim floats starting at offset into a {1, 1, dim} array. The offset counts floats, not
// tokens, so token i of a flat prompt starts at i * dim.
MLMultiArrayPtr createConditioningToken(const std::vector<float>& values, size_t offset, int dim) {
  if (offset + static_cast<size_t>(dim) > values.size())
    throw failed("PocketTTS conditioning token needs " + std::to_string(dim) + " values at offset " +
                 std::to_string(offset) + ", the vector holds " + std::to_string(values.size()));
  auto token = floatArray({1, 1, dim});
  std::memcpy(token->dataPointer(), values.data() + offset, static_cast<size_t>(dim) * 4);
  return token;
}

// Adds each layer's arrays under numbered names: layer 2 gives k_cache2, v_cache2 and position2
// when split, otherwise cache2 and position2. The state decides the layout here, while
// extractCacheOutputs goes by the keys; prefillKVCache keeps the two in step by deriving the split
// from the keys.
void addCacheInputs(FeatureMap& inputs, const KVCacheState& state, int layers) {
  for (int i = 0; i < layers; ++i) {
    const auto n = static_cast<size_t>(i);
    const std::string index = std::to_string(i);
    if (state.vCaches) {
      inputs["k_cache" + index] = ml::MLFeatureValue::multiArray(state.caches[n]);
      inputs["v_cache" + index] = ml::MLFeatureValue::multiArray((*state.vCaches)[n]);
    } else {
      inputs["cache" + index] = ml::MLFeatureValue::multiArray(state.caches[n]);
    }
    inputs["position" + index] = ml::MLFeatureValue::multiArray(state.positions[n]);
  }
}

// Moves the model's new caches and counters into the state, layer by layer. Output names come from
// the keys because they need not resemble the input names. If a later layer throws, the earlier
// ones have already moved on; do not carry on with that state.
void extractCacheOutputs(const ml::MLFeatureProvider& outputs, KVCacheState& state, const PocketTtsLayerKeys& keys,
                         const std::string& label) {
  for (size_t i = 0; i < keys.cacheKeys.size(); ++i) {
    auto cache = outputArray(outputs, keys.cacheKeys[i]);
    if (!cache) throw failed("Missing " + label + " cache output: " + keys.cacheKeys[i]);
    auto position = outputArray(outputs, keys.positionKeys[i]);
    if (!position) throw failed("Missing " + label + " position output: " + keys.positionKeys[i]);
    // The element count must equal that of the array being replaced, so an output of another size
    // cannot become the next call's input.
    if (cache->count() != state.caches[i]->count() || position->count() != 1)
      throw failed("PocketTTS " + label + " returned a layer " + std::to_string(i) + " cache of shape " +
                   safetensorsShapeText(cache->shape()) + " with a position of " + std::to_string(position->count()) +
                   " values");
    state.caches[i] = std::move(cache);
    state.positions[i] = std::move(position);
    if (keys.vCacheKeys) {
      auto v = outputArray(outputs, (*keys.vCacheKeys)[i]);
      if (!v) throw failed("Missing " + label + " v-cache output: " + (*keys.vCacheKeys)[i]);
      if (state.vCaches) (*state.vCaches)[i] = std::move(v);
    }
  }
}

// Feeds one conditioning token and lets the model return the advanced cache. This is the slow
// path, with one prediction per token.
void runCondStep(const std::vector<float>& values, size_t offset, KVCacheState& state, const ml::MLModel& model,
                 const PocketTtsLayerKeys& keys) {
  auto token = createConditioningToken(values, offset, PocketTtsConstants::transformerDim);
  validateKVCacheCapacity(kvCachePosition(state), 1);
  FeatureMap inputs{{"conditioning", ml::MLFeatureValue::multiArray(token)}};
  addCacheInputs(inputs, state, static_cast<int>(keys.cacheKeys.size()));
  extractCacheOutputs(*predict(model, std::move(inputs)), state, keys, "cond_step");
}

// Feeds many tokens in as few predictions as possible. The room for all of them is checked before
// the first chunk, so a prompt that is too long fails without leaving half of itself in the cache.
void runCondPrefill(const std::vector<float>& flat, int tokenCount, KVCacheState& state, const ml::MLModel& model,
                    const PocketTtsLayerKeys& keys) {
  if (tokenCount < 1) return;
  validateKVCacheCapacity(kvCachePosition(state), tokenCount);
  constexpr int dim = PocketTtsConstants::transformerDim;
  for (int offset = 0; offset < tokenCount;) {
    // With a limit of M tokens, M + 3 tokens take two calls, one with valid_len M and one with
    // valid_len 3.
    const int chunk = std::min(tokenCount - offset, PocketTtsConstants::condPrefillMaxTokens);
    // The input has the full chunk size even for a short last chunk, as the model's input shape
    // stays the same; valid_len tells it how many rows count.
    auto conditioning = floatArray({1, PocketTtsConstants::condPrefillMaxTokens, dim});
    const int64_t available = static_cast<int64_t>(flat.size()) - static_cast<int64_t>(offset) * dim;
    const int64_t count = std::min<int64_t>(available, static_cast<int64_t>(chunk) * dim);
    if (count > 0)
      std::memcpy(conditioning->dataPointer(), flat.data() + static_cast<size_t>(offset) * dim,
                  static_cast<size_t>(count) * 4);
    FeatureMap inputs{{"conditioning", ml::MLFeatureValue::multiArray(conditioning)},
                      {"valid_len", ml::MLFeatureValue::multiArray(counter(static_cast<float>(chunk)))}};
    addCacheInputs(inputs, state, static_cast<int>(keys.cacheKeys.size()));
    extractCacheOutputs(*predict(model, std::move(inputs)), state, keys, "cond_prefill");
    offset += chunk;
  }
}

// Runs the language model for one frame and advances the cache by one position.
FlowLMStepResult runFlowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb, KVCacheState& state,
                               const ml::MLModel& model, const PocketTtsLayerKeys& keys) {
  validateKVCacheCapacity(kvCachePosition(state), 1);
  if (!keys.transformerOut || !keys.eosLogit) throw failed("flowlm_step layer keys missing transformer/eos outputs");
  FeatureMap inputs{{"sequence", ml::MLFeatureValue::multiArray(sequence)}};
  // Models with split caches are not given bos_emb; the presence of v-cache keys is what tells the
  // two kinds apart.
  if (!keys.vCacheKeys) inputs["bos_emb"] = ml::MLFeatureValue::multiArray(bosEmb);
  addCacheInputs(inputs, state, static_cast<int>(keys.cacheKeys.size()));
  const auto outputs = predict(model, std::move(inputs));
  const auto transformer = outputArray(*outputs, *keys.transformerOut);
  if (!transformer) throw failed("Missing flowlm_step transformer output");
  const auto eos = outputArray(*outputs, *keys.eosLogit);
  if (!eos) throw failed("Missing flowlm_step EOS logit");
  FlowLMStepResult result;
  // Both results are read and checked before the cache is replaced below. A NaN or a short output
  // therefore throws while the state still stands at the previous position.
  result.transformerOut = readModelFloats(*transformer, PocketTtsConstants::transformerDim, "flowlm_step transformer output");
  result.eosLogit = readModelFloats(*eos, 1, "flowlm_step EOS logit")[0];
  extractCacheOutputs(*outputs, state, keys, "flowlm_step");
  return result;
}

// Order in the cache is the begin marker, the voice prompt, then the text. A prompt of 125 tokens
// and 20 text tokens end at position 1 + 125 + 20 = 146. With a snapshot the voice part is already
// in the cache, so the text follows at once. A voice with neither snapshot nor prompt starts with
// the text.
KVCacheState prefillKVCache(const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const ml::MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const ml::MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
  constexpr size_t dim = PocketTtsConstants::transformerDim;
  const int layers = static_cast<int>(layerKeys.cacheKeys.size());
  if (layers == 0) throw failed("PocketTTS flow language model has no cache layers");
  const bool split = layerKeys.vCacheKeys.has_value();
  // The fast path uses the prefill model on a state sized by the step model's keys, so both key
  // sets must describe the same layers and layout. Without prefill keys it falls back to single
  // steps.
  const bool fast = useFastPrefill && prefillLayerKeys.has_value();
  // Checked up front because the fast path below copies dim floats from each embedding by
  // iterator, with no check of its own.
  for (const auto& e : textEmbeddings)
    if (e.size() < dim) throw failed("PocketTTS text embedding holds " + std::to_string(e.size()) + " values, expected 1024");

  KVCacheState state;
  if (voice.cacheSnapshot) {
    state = kvCacheStateFromSnapshot(*voice.cacheSnapshot, layers, split);
  } else {
    state = emptyKVCacheState(layers, split);
    if (voice.promptLength >= 1) {
      if (!bosBeforeVoice)
        throw failed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Voxlet #592 fix).");
      if (bosBeforeVoice->size() != dim)
        throw failed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) + " floats, expected 1024");
      const size_t promptValues = static_cast<size_t>(voice.promptLength) * dim;
      if (voice.audioPrompt.size() < promptValues)
        throw failed("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) + " values, expected " +
                     std::to_string(promptValues));
      if (fast) {
        // The marker goes in front of the prompt in one flat buffer, hence promptLength + 1
        // tokens. Values beyond promptLength * dim are left out.
        std::vector<float> flat(*bosBeforeVoice);
        flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + static_cast<ptrdiff_t>(promptValues));
        runCondPrefill(flat, voice.promptLength + 1, state, prefillModel, *prefillLayerKeys);
      } else {
        runCondStep(*bosBeforeVoice, 0, state, model, layerKeys);
        for (int i = 0; i < voice.promptLength; ++i)
          runCondStep(voice.audioPrompt, static_cast<size_t>(i) * dim, state, model, layerKeys);
      }
    }
  }
  if (!textEmbeddings.empty()) {
    if (fast) {
      std::vector<float> flat;
      flat.reserve(textEmbeddings.size() * dim);
      for (const auto& e : textEmbeddings) flat.insert(flat.end(), e.begin(), e.begin() + dim);
      runCondPrefill(flat, static_cast<int>(textEmbeddings.size()), state, prefillModel, *prefillLayerKeys);
    } else {
      for (const auto& e : textEmbeddings) runCondStep(e, 0, state, model, layerKeys);
    }
  }
  componentLogger<"PocketTtsSynthesizer">().info("KV cache prefilled to position " +
                                                 std::to_string(kvCachePosition(state)));
  return state;
}

// Accepts 0 and any finite positive value. flowNoise takes the square root of the temperature, so
// a negative one would turn the noise into NaN; call this first.
void validateTemperature(float temperature) {
  if (std::isfinite(temperature) && temperature >= 0) return;
  std::ostringstream text;
  text << temperature;
  throw failed("PocketTTS temperature must be a finite number of at least 0, got " + text.str());
}

// Gaussian noise by the Box-Muller method, using only the cosine half, so each value takes two
// bounded draws. The temperature acts as the variance: 0.49 scales by 0.7, and 0 gives zeros while
// still advancing the generator. The draws and the float arithmetic must stay as they are for a
// seed to give the same noise again.
std::vector<float> flowNoise(float temperature, SeededRNG& rng) {
  // One more than 2^24, so a draw can reach 2^24 itself and the uniform value runs from 0 to 1
  // with both ends included.
  constexpr uint32_t bound = (1u << 24) + 1;
  const float scale = std::sqrt(temperature);
  // Given by its bits because it is one float step below the float nearest to 2π. A usual literal
  // such as 6.2831853f would give a different value and could change the noise for a given seed.
  const float twoPi = std::bit_cast<float>(0x40C90FDAu);
  std::vector<float> noise(PocketTtsConstants::latentDim);
  for (float& n : noise) {
    const uint32_t r1 = rng.bounded(bound);
    const uint32_t r2 = rng.bounded(bound);
    // The tiny addend, the smallest positive float, matters only when r1 is 0: it keeps the
    // logarithm finite, at about -103.3, where log(0) would be minus infinity. For other draws it
    // is lost in rounding.
    const float u1 = static_cast<float>(r1) * 0x1p-24f + 0x1p-149f;
    const float u2 = static_cast<float>(r2) * 0x1p-24f;
    const float z = std::sqrt(std::log(u1) * -2.0f) * std::cos(u2 * twoPi);
    n = scale * z;
  }
  return noise;
}

std::vector<float> flowDecode(const std::vector<float>& transformerOut, float temperature, const ml::MLModel& model,
                              SeededRNG& rng) {
  constexpr int dim = PocketTtsConstants::transformerDim;
  // The noise is drawn before the length check, so one call uses up its share of the generator
  // even when it then throws.
  const auto noise = flowNoise(temperature, rng);
  if (transformerOut.size() < static_cast<size_t>(dim)) throw failed("PocketTTS transformer output is too short");
  auto transformer = floatArray({1, dim});
  std::memcpy(transformer->dataPointer(), transformerOut.data(), dim * 4);
  auto latentInit = floatArray({1, PocketTtsConstants::latentDim});
  std::memcpy(latentInit->dataPointer(), noise.data(), noise.size() * 4);
  const auto outputs = predict(model, {{"transformer_out", ml::MLFeatureValue::multiArray(transformer)},
                                       {"latent_init", ml::MLFeatureValue::multiArray(latentInit)}});
  const auto names = outputs->featureNames();
  // Prefers the output called latent_final and otherwise takes the first name the model reports,
  // which suits a model with a single output under another name.
  const std::string name = names.contains("latent_final") ? "latent_final" : names.empty() ? "" : *names.begin();
  const auto latent = outputArray(*outputs, name);
  if (!latent) throw failed("Missing fused flow decoder latent_final output");
  return readModelFloats(*latent, PocketTtsConstants::latentDim, "flow_decoder latent");
}

// Creates one float array for each state tensor the decoder declares and fills it from the file of
// the same name. Build a fresh state for each stream, since runMimiDecoder overwrites its tensors.
MimiState loadMimiInitialState(const std::filesystem::path& root, const PocketTtsMimiKeys& keys) {
  MimiState state;
  for (const auto& [name, shape] : keys.stateShapes) {
    auto array = floatArray(shape);
    // Tensors with no elements have nothing to read, but they are still added to the state because
    // the decoder looks up every mapped name.
    if (array->count() > 0) {
      const auto file = root / "constants_bin" / "mimi_init_state" / (name + ".bin");
      if (std::filesystem::exists(file)) {
        const auto bytes = readFileBytes(file);
        // A file is used only when it fits exactly: a tensor of 64 values needs 256 bytes. This
        // also keeps the copy within the array.
        if (bytes.size() == static_cast<size_t>(array->count()) * 4) std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
      }
    }
    state.tensors[name] = std::move(array);
  }
  return state;
}

// Decodes one latent into one frame of samples. The decoder streams: its state outputs become the
// inputs of the next call, so frames must be decoded in order and with the same state.
std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state, const ml::MLModel& model,
                                  const PocketTtsMimiKeys& keys) {
  if (latent.size() < static_cast<size_t>(PocketTtsConstants::latentDim))
    throw failed("PocketTTS Mimi latent holds fewer than 32 values");
  auto input = floatArray({1, PocketTtsConstants::latentDim});
  std::memcpy(input->dataPointer(), latent.data(), PocketTtsConstants::latentDim * 4);
  FeatureMap inputs{{"latent", ml::MLFeatureValue::multiArray(input)}};
  // Each pair maps an input name to the output that carries its next value. The state is stored
  // under the input name, which lets the same lookup work for every frame.
  for (const auto& [in, out] : keys.stateMapping) {
    const auto it = state.tensors.find(in);
    if (it == state.tensors.end()) throw failed("Mimi state missing tensor '" + in + "'");
    inputs[in] = ml::MLFeatureValue::multiArray(it->second);
  }
  const auto outputs = predict(model, std::move(inputs));
  const auto audio = outputArray(*outputs, keys.audioOutput);
  if (!audio) throw failed("Missing Mimi audio output");
  // Read before the state is replaced, so audio that is too short or holds NaN throws with the
  // state still at the previous frame.
  auto samples = readModelFloats(*audio, PocketTtsConstants::samplesPerFrame, "mimi_decoder audio");
  for (const auto& [in, out] : keys.stateMapping) {
    auto next = outputArray(*outputs, out);
    if (!next) throw failed("Missing Mimi state output: " + out + " (for " + in + ")");
    state.tensors[in] = std::move(next);
  }
  return samples;
}

// Looks up one row of the embedding table per token, keeping order and repeats. The table is flat,
// so token 3 covers the floats from 3 * dim up to 4 * dim.
std::vector<std::vector<float>> embedTokens(const std::vector<int32_t>& tokens,
                                            const PocketTtsConstantsBundle& constants) {
  constexpr size_t dim = PocketTtsConstants::embeddingDim;
  const int64_t rows = static_cast<int64_t>(constants.textEmbedTable.size() / dim);
  std::vector<std::vector<float>> out;
  out.reserve(tokens.size());
  for (const int32_t k : tokens) {
    int64_t row = k;
    // An unknown token is moved to the nearest valid row rather than dropped, which keeps one
    // embedding per token: -1 becomes row 0, and a value equal to rows becomes the last row.
    if (k < 0 || k >= rows) {
      componentLogger<"PocketTtsSynthesizer">().warning("Token ID " + std::to_string(k) + " out of range [0, " +
                                                        std::to_string(rows) + "), clamping");
      row = std::clamp<int64_t>(k, 0, rows - 1);
    }
    const auto begin = constants.textEmbedTable.begin() + static_cast<ptrdiff_t>(row * static_cast<int64_t>(dim));
    out.emplace_back(begin, begin + dim);
  }
  return out;
}

// Shapes a latent as the {1, 1, latentDim} sequence input of runFlowLMStep. Extra values are cut
// off, so the copy cannot run past the array.
MLMultiArrayPtr createSequenceFromLatent(const std::vector<float>& latent) {
  auto a = floatArray({1, 1, PocketTtsConstants::latentDim});
  std::memcpy(a->dataPointer(), latent.data(), std::min<size_t>(latent.size(), PocketTtsConstants::latentDim) * 4);
  return a;
}

// Same shape as a latent sequence but with every value a quiet NaN. Code that checks its input for
// NaN must let this one through.
MLMultiArrayPtr createNaNSequence() {
  auto a = floatArray({1, 1, PocketTtsConstants::latentDim});
  const float nan = std::bit_cast<float>(0x7FC00000u);
  std::fill_n(a->data<float>(), PocketTtsConstants::latentDim, nan);
  return a;
}

// Unlike the sequence arrays this one has a single dimension, the form passed as bos_emb.
MLMultiArrayPtr createBosEmbedding(const std::vector<float>& bos) {
  auto a = floatArray({PocketTtsConstants::latentDim});
  std::memcpy(a->dataPointer(), bos.data(), std::min<size_t>(bos.size(), PocketTtsConstants::latentDim) * 4);
  return a;
}

// Frame limit from the word count: two extra words, then 12.5 frames per word, rounded down. Two
// words give 50 frames, one word gives 37 and an empty text still gives 25. Only a space separates
// words, so words joined by a tab or a line break count as one; runs of spaces add nothing.
int estimateMaxFrames(const std::string& text) {
  size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return static_cast<int>((static_cast<double>(words) + 2.0) * 12.5);
}

}  // namespace PocketTtsSynthesizer
}  // namespace voxlet::tts
