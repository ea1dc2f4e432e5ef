#include "voxlet/tts/neutts/neutts_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "voxlet/tts/neutts/neutts_constants.h"
#include "voxlet/tts/neutts/neutts_prompt.h"
#include "voxlet/tts/shared/half_precision.h"

namespace voxlet::tts {
namespace {

using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The data type numbers the model files' runtime reports in its messages.
int coreMLRawValue(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return 65552;
    case MLMultiArrayDataType::float32: return 65568;
    case MLMultiArrayDataType::float64: return 65600;
    case MLMultiArrayDataType::int32: return 131104;
  }
  return 0;
}

MLMultiArrayPtr outputArray(const ml::MLFeatureProvider& outputs, const std::string& name) {
  const auto value = outputs.featureValue(name);
  if (!value || value->type() != ml::MLFeatureType::multiArray || !value->multiArrayValue()) return nullptr;
  return value->multiArrayValue();
}

MLMultiArrayPtr int32Array(std::vector<int64_t> shape) { return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32); }

int32_t modelId(int64_t id) {
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
    throw NeuTtsSynthesizer::SynthesisError::invalidArgument("token id " + std::to_string(id) +
                                                             " does not fit the models' 32-bit input");
  return static_cast<int32_t>(id);
}

// The index of the first slot holding the smallest value.
int minimumSlot(const float* values, int k) {
  int at = 0;
  for (int s = 1; s < k; ++s)
    if (values[s] < values[at]) at = s;
  return at;
}

// Whether any of n values is strictly above the threshold (NaN never is).
bool anyAbove(const float* v, size_t n, float threshold) {
  bool any = false;
  for (size_t j = 0; j < n; ++j) any |= v[j] > threshold;
  return any;
}

}  // namespace

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(const std::string& name) {
  return SynthesisError(Kind::missingOutput, "Model output '" + name + "' missing or has unexpected type");
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
  return SynthesisError(Kind::noSpeechGenerated, "The language model produced no speech tokens");
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::invalidArgument(const std::string& detail) {
  return SynthesisError(Kind::invalidArgument, "Invalid NeuTts synthesis argument: " + detail);
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::invalidOutput(const std::string& name,
                                                                                   const std::string& detail) {
  return SynthesisError(Kind::invalidOutput, "Model output '" + name + "' is unusable: " + detail);
}

float NeuTtsSynthesizer::uniform(SplitMix64& rng) {
  return static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
}

int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                      std::optional<int64_t> excluding, SplitMix64& rng) {
  k = std::max(k, 1);
  constexpr int kInline = 64;
  float inlineValues[kInline];
  int64_t inlineIndices[kInline];
  std::vector<float> heapValues;
  std::vector<int64_t> heapIndices;
  float* values = inlineValues;
  int64_t* indices = inlineIndices;
  if (k > kInline) {
    heapValues.resize(static_cast<size_t>(k));
    heapIndices.resize(static_cast<size_t>(k));
    values = heapValues.data();
    indices = heapIndices.data();
  }
  std::fill_n(values, k, -std::numeric_limits<float>::infinity());
  std::fill_n(indices, k, int64_t{-1});

  int minSlot = 0;
  const auto visit = [&](size_t i) {
    const float v = logits[i];
    if (!(v > values[minSlot])) return;
    values[minSlot] = v;
    indices[minSlot] = static_cast<int64_t>(i);
    if (k > 1) minSlot = minimumSlot(values, k);
  };
  // Most logits lose to the smallest slot; whole blocks of them are passed
  // over with one vector comparison, the rest are visited in index order.
  constexpr size_t kBlock = 16;
  const size_t n = logits.size();
  const size_t skip = excluding && *excluding >= 0 ? static_cast<size_t>(*excluding) : n;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const bool holdsSkip = skip >= i && skip < i + kBlock;
    if (!holdsSkip && !anyAbove(logits.data() + i, kBlock, values[minSlot])) continue;
    for (size_t j = i; j < i + kBlock; ++j)
      if (j != skip) visit(j);
  }
  for (; i < n; ++i)
    if (i != skip) visit(i);

  if (indices[0] < 0) return -1;
  const float m = *std::max_element(values, values + k);
  const float effective = temperature <= 1e-6f ? 1e-6f : temperature;
  const float inverse = 1.0f / effective;
  float sum = 0;
  for (int s = 0; s < k; ++s) {
    values[s] = std::exp((values[s] - m) * inverse);
    sum += values[s];
  }
  if (!(sum > 0)) return indices[0];
  for (int s = 0; s < k; ++s) values[s] /= sum;
  float u = uniform(rng);
  int lastFilled = 0;
  for (int s = 0; s < k; ++s) {
    if (indices[s] < 0) break;
    lastFilled = s;
    u -= values[s];
    if (u <= 0) return indices[s];
  }
  // Rounding can leave a sliver of u; the last real candidate takes it, never an empty slot.
  return indices[lastFilled];
}

void NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& into) {
  const auto type = array.dataType();
  if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32)
    throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(coreMLRawValue(type)));
  const auto count = static_cast<size_t>(array.count());
  if (!array.isDense()) {
    into = array.toFloats();
    return;
  }
  into.resize(count);
  if (type == MLMultiArrayDataType::float16)
    halfToFloat(array.data<ml::Float16>(), into.data(), count);
  else if (count > 0)
    std::memcpy(into.data(), array.dataPointer(), count * sizeof(float));
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array) {
  std::vector<float> out;
  floatBuffer(array, out);
  return out;
}

void NeuTtsSynthesizer::seedState(ml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV) {
  constexpr int64_t block = NeuTtsConstants::layerCacheValues;
  constexpr int64_t total = block * NeuTtsConstants::layerCount;
  for (const auto& [name, cache] : {std::pair<const char*, const MLMultiArray*>{"kv_k", &kvK}, {"kv_v", &kvV}}) {
    const auto type = cache->dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16)
      throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(coreMLRawValue(type)));
    if (cache->count() != total)
      throw SynthesisError::invalidOutput(name, "holds " + std::to_string(cache->count()) + " values, expected " +
                                                    std::to_string(total));
    if (!cache->isDense()) throw SynthesisError::invalidOutput(name, "is not contiguous");
    for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
      const std::string bufferName = std::string(name) + "_" + std::to_string(layer);
      const auto buffer = state.buffer(bufferName);
      if (!buffer) continue;
      if (buffer->dataType() != MLMultiArrayDataType::float16 || buffer->count() != block || !buffer->isDense())
        throw SynthesisError::invalidOutput(bufferName, "state buffer is not " + std::to_string(block) +
                                                            " contiguous float16 values");
      auto* to = buffer->data<ml::Float16>();
      if (type == MLMultiArrayDataType::float32)
        floatToHalf(cache->data<float>() + layer * block, to, static_cast<size_t>(block));
      else
        std::memcpy(to, cache->data<ml::Float16>() + layer * block, static_cast<size_t>(block) * sizeof(ml::Float16));
    }
  }
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<int>& codes) const {
  const size_t n = std::min(codes.size(), static_cast<size_t>(NeuTtsConstants::maxCodecCodes));
  auto input = int32Array({1, static_cast<int64_t>(n)});
  std::copy_n(codes.begin(), n, input->data<int32_t>());
  const auto outputs = models_.codec->prediction(ml::MLDictionaryFeatureProvider({{"codes", MLFeatureValue::multiArray(input)}}));
  const auto audio = outputArray(*outputs, "audio");
  if (!audio) throw SynthesisError::missingOutput("audio");
  auto samples = floatBuffer(*audio);
  if (samples.empty()) throw SynthesisError::invalidOutput("audio", "holds no samples");
  if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }))
    throw SynthesisError::invalidOutput("audio", "holds samples that are not finite numbers");
  return samples;
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker,
                                                        const std::string& emotion, float temperature, int topK,
                                                        uint64_t seed) const {
  const auto& speakers = NeuTtsConstants::speakers;
  if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
    throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
  // Clear rules where sampling would otherwise divide by nothing or choose from nothing.
  if (topK < 1) throw SynthesisError::invalidArgument("top-k must be at least 1, got " + std::to_string(topK));
  if (!std::isfinite(temperature)) throw SynthesisError::invalidArgument("temperature must be a finite number");

  const auto& tokenizer = *models_.tokenizer;
  const auto reference = NeuTtsPrompt::SpeakerReference::read(models_.repoDir / "samples" / (speaker + ".json"));
  const auto prompt = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
  const int64_t endId = NeuTtsPrompt::special(tokenizer, NeuTtsPrompt::speechGenerationEnd);

  Result result;
  const auto prefillStart = Clock::now();
  auto inputIds = int32Array({1, NeuTtsConstants::prefillLength});
  for (size_t i = 0; i < prompt.size(); ++i) inputIds->data<int32_t>()[i] = modelId(prompt[i]);
  auto inputLen = int32Array({1});
  inputLen->data<int32_t>()[0] = static_cast<int32_t>(prompt.size());
  const auto prefilled = models_.prefill->prediction(ml::MLDictionaryFeatureProvider(
      {{"input_ids", MLFeatureValue::multiArray(inputIds)}, {"input_len", MLFeatureValue::multiArray(inputLen)}}));
  const auto logitsLast = outputArray(*prefilled, "logits_last");
  const auto kvK = outputArray(*prefilled, "kv_k");
  const auto kvV = outputArray(*prefilled, "kv_v");
  if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
  result.prefillSeconds = secondsSince(prefillStart);

  auto state = models_.decode->makeState();
  seedState(*state, *kvK, *kvV);

  const auto decodeStart = Clock::now();
  std::vector<float> logits;
  floatBuffer(*logitsLast, logits);
  std::string logitsName = "logits_last";
  auto stepId = int32Array({1, 1});
  auto curLen = int32Array({1});
  const ml::MLDictionaryFeatureProvider stepInputs(
      {{"input_ids", MLFeatureValue::multiArray(stepId)}, {"cur_len", MLFeatureValue::multiArray(curLen)}});
  std::vector<int64_t> generated;
  SplitMix64 rng{seed};
  int position = static_cast<int>(prompt.size());
  const int lastPosition = NeuTtsConstants::maxContext - 1;
  while (position < lastPosition) {
    const bool holdEnd = generated.size() < static_cast<size_t>(NeuTtsConstants::minNewTokens);
    const int64_t token = sampleTopK(logits, topK, temperature, holdEnd ? std::optional(endId) : std::nullopt, rng);
    if (token < 0) throw SynthesisError::invalidOutput(logitsName, "holds no logit that can be sampled");
    generated.push_back(token);
    if (token == endId) break;
    stepId->data<int32_t>()[0] = modelId(token);
    curLen->data<int32_t>()[0] = position;
    const auto stepped = models_.decode->prediction(stepInputs, *state);
    const auto stepLogits = outputArray(*stepped, "logits");
    if (!stepLogits) throw SynthesisError::missingOutput("logits");
    floatBuffer(*stepLogits, logits);
    logitsName = "logits";
    ++position;
  }
  result.decodeSeconds = secondsSince(decodeStart);
  result.generatedTokenCount = static_cast<int>(generated.size());

  const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
  if (codes.empty()) throw SynthesisError::noSpeechGenerated();
  result.codeCount = static_cast<int>(codes.size());
  const auto codecStart = Clock::now();
  result.samples = decodeCodes(codes);
  result.codecSeconds = secondsSince(codecStart);
  return result;
}

}  // namespace voxlet::tts
