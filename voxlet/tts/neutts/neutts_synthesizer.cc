/*
 * Turns text into speech samples by running three models in turn and choosing tokens between their
 * calls. The prompt ids go through prefill once, the caches it returns are copied into a fresh
 * decode state, and a loop then samples a token from the latest logits, feeds it to decode and
 * reads the next logits. The speech codes found among those tokens become audio in the codec.
 * Sampling scans the logits into a small set of top-k slots and makes one weighted draw over them.
 * The state must be seeded before the first decode step, because each step builds on the cache
 * positions before it.
 */
#include "voxlet/tts/neutts/neutts_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#ifdef __x86_64__
#include <immintrin.h>
#endif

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

// Folds an absent output, one of another type and a null array into a single nullptr, so callers
// need one check before they throw missingOutput.
MLMultiArrayPtr outputArray(const ml::MLFeatureProvider& outputs, const std::string& name) {
  const auto value = outputs.featureValue(name);
  if (!value || value->type() != ml::MLFeatureType::multiArray || !value->multiArrayValue()) return nullptr;
  return value->multiArrayValue();
}

MLMultiArrayPtr emptyInt32Array(std::vector<int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
}

// Checks the range before narrowing, because a plain cast would wrap: 3000000310 would become
// -1294966986 and reach the model as a different token.
int32_t modelId(int64_t id) {
  if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max())
    throw NeuTtsSynthesizer::SynthesisError::invalidArgument("token id " + std::to_string(id) +
                                                             " does not fit the models' 32-bit input");
  return static_cast<int32_t>(id);
}

// The k sampling slots. A logit strictly above the smallest slot replaces the
// first slot holding that smallest value; empty slots (−∞) fill in order.
// Which slot is the smallest is kept in a binary heap ordered by value, then
// slot number, so a replacement costs a few comparisons instead of a scan.
// NaN never enters, so the order is total.
class TopKSlots {
 public:
  explicit TopKSlots(int k) : k_(k) {
    // Up to 64 slots live in the object itself and need no allocation; a larger k moves all three
    // arrays to vectors together.
    if (k > kInline) {
      heapValues_.resize(static_cast<size_t>(k));
      heapIndices_.resize(static_cast<size_t>(k));
      heapOrder_.resize(static_cast<size_t>(k));
      values_ = heapValues_.data();
      indices_ = heapIndices_.data();
      order_ = heapOrder_.data();
    }
    // An empty slot needs both marks: −∞ gives it weight exp(−∞) = 0 in the draw, and index −1
    // tells drawFromSlots where the filled slots end.
    std::fill_n(values_, k, -std::numeric_limits<float>::infinity());
    std::fill_n(indices_, k, int64_t{-1});
  }

  // Until all k slots are filled the bar stays at −∞, so whatever is greater than −∞ gets in.
  // After that the heap root names the smallest slot.
  float threshold() const { return filled_ < k_ ? -std::numeric_limits<float>::infinity() : values_[order_[0]]; }

  void offer(size_t index, float v) {
    // Negating the comparison turns NaN away as well, since it compares false with everything. A
    // logit equal to the smallest is refused too, so among equals the earlier index stays.
    if (!(v > threshold())) return;
    if (filled_ < k_) {
      const int slot = filled_++;
      // The value must be stored before siftUp, which compares through values_. During filling,
      // the new slot number is also the heap's next free place.
      values_[slot] = v;
      indices_[slot] = static_cast<int64_t>(index);
      order_[slot] = slot;
      siftUp(slot);
      return;
    }
    // The new value takes over the slot number at the root, so slots never move and only order_ is
    // rearranged. With k = 3 and logits 2, 1, 1, 5, slots 1 and 2 tie at 1; slot 1 is the root and
    // takes the 5, leaving 2, 5, 1 with slot 2 as the new root.
    const int slot = order_[0];
    values_[slot] = v;
    indices_[slot] = static_cast<int64_t>(index);
    siftDown(0);
  }

  int k() const { return k_; }
  float* values() { return values_; }
  const int64_t* indices() const { return indices_; }

 private:
  static constexpr int kInline = 64;
  // Equal values fall back to the lower slot number, which is what makes the first of several
  // equal smallest slots the one replaced.
  bool before(int a, int b) const {
    return values_[a] < values_[b] || (!(values_[b] < values_[a]) && a < b);
  }
  void siftUp(int at) {
    while (at > 0) {
      const int parent = (at - 1) / 2;
      if (!before(order_[at], order_[parent])) return;
      std::swap(order_[at], order_[parent]);
      at = parent;
    }
  }
  void siftDown(int at) {
    for (;;) {
      const int left = 2 * at + 1;
      // Bounding by k_ rather than filled_ is right because offer sifts down only once every slot
      // is filled.
      if (left >= k_) return;
      int child = left;
      if (left + 1 < k_ && before(order_[left + 1], order_[left])) child = left + 1;
      if (!before(order_[child], order_[at])) return;
      std::swap(order_[at], order_[child]);
      at = child;
    }
  }

  int k_;
  int filled_ = 0;
  float inlineValues_[kInline];
  int64_t inlineIndices_[kInline];
  int inlineOrder_[kInline];
  std::vector<float> heapValues_;
  std::vector<int64_t> heapIndices_;
  std::vector<int> heapOrder_;
  // These point into the object itself unless k exceeds kInline, so the slots are handed on by
  // reference; a copied pointer would still aim at the source object's arrays.
  float* values_ = inlineValues_;
  int64_t* indices_ = inlineIndices_;
  int* order_ = inlineOrder_;
};

// Offers every logit but the excluded one to the slots, in index order.
// Half-precision logits are widened exactly, so both element types choose
// alike.
template <class T>
void scanPortable(const T* v, size_t n, size_t skip, TopKSlots& slots) {
  // A skip equal to n matches no index, which is how "exclude nothing" is passed.
  for (size_t i = 0; i < n; ++i)
    if (i != skip) slots.offer(i, static_cast<float>(v[i]));
}

#ifdef __x86_64__
__attribute__((target("avx2,f16c"))) inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
// Reads 16 bytes, eight half-precision values, and widens them to eight floats; neither overload
// requires aligned data.
__attribute__((target("avx2,f16c"))) inline __m256 load8(const ml::Float16* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The same, passing over blocks of 64 logits none of which beats the
// smallest slot, and offering within a block only the lanes above it (NaN
// never is): a lane below the threshold would be refused anyway, and the
// threshold only rises.
template <class T>
__attribute__((target("avx2,f16c"))) void scanAvx2(const T* v, size_t n, size_t skip, TopKSlots& slots) {
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const T* p = v + i;
    // One threshold serves the whole block for the quick test. While slots are still empty it is
    // −∞, so a block holding any logit above −∞ is not passed over.
    __m256 t = _mm256_set1_ps(slots.threshold());
    __m256 any = _mm256_cmp_ps(load8(p), t, _CMP_GT_OQ);
    for (size_t j = 8; j < kBlock; j += 8) any = _mm256_or_ps(any, _mm256_cmp_ps(load8(p + j), t, _CMP_GT_OQ));
    if (_mm256_movemask_ps(any) == 0) continue;
    for (size_t j = 0; j < kBlock; j += 8) {
      // Offers from the previous eight lanes may have raised the threshold, so it is read again to
      // drop more lanes early. It can still go stale within these eight, which is harmless because
      // offer compares once more.
      t = _mm256_set1_ps(slots.threshold());
      // Each set bit is a lane above the threshold, and mask &= mask - 1 clears the lowest one. A
      // mask of 0b00010100 gives lane 2, then lane 4, so candidates arrive in index order as in
      // scanPortable and ties resolve alike.
      for (unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(load8(p + j), t, _CMP_GT_OQ)));
           mask != 0; mask &= mask - 1) {
        const size_t at = i + j + static_cast<size_t>(__builtin_ctz(mask));
        if (at != skip) slots.offer(at, static_cast<float>(v[at]));
      }
    }
  }
  // The remaining logits, at most 63, go one by one: for n = 130 the blocks cover 0 to 127 and
  // this loop takes 128 and 129.
  for (; i < n; ++i)
    if (i != skip) slots.offer(i, static_cast<float>(v[i]));
}
#endif

template <class T>
void scan(const T* v, size_t n, size_t skip, TopKSlots& slots) {
#ifdef __x86_64__
  // Every processor with AVX2 also has the half-conversion instructions.
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return scanAvx2(v, n, skip, slots);
#endif
  scanPortable(v, n, skip, slots);
}

// Weights exp((v − max) / T) over the filled slots and one draw among them.
int64_t drawFromSlots(TopKSlots& slots, float temperature, SplitMix64& rng) {
  const int k = slots.k();
  float* values = slots.values();
  const int64_t* indices = slots.indices();
  // Slots fill from 0 upwards, so an empty slot 0 means that nothing was accepted. Returning here
  // leaves the generator untouched.
  if (indices[0] < 0) return -1;
  // Subtracting the maximum makes the largest exponent 0 for finite logits, so its weight is 1 and
  // exp cannot overflow, however large the logits are.
  const float m = *std::max_element(values, values + k);
  // Zero and negative temperatures also land on 1e-6. A logit 1 below the maximum then weighs
  // exp(−1000000), which is 0 in a float, so the draw becomes greedy except among near-equal
  // maxima.
  const float effective = temperature <= 1e-6f ? 1e-6f : temperature;
  const float inverse = 1.0f / effective;
  float sum = 0;
  for (int s = 0; s < k; ++s) {
    values[s] = std::exp((values[s] - m) * inverse);
    sum += values[s];
  }
  if (!(sum > 0)) return indices[0];
  for (int s = 0; s < k; ++s) values[s] /= sum;
  // Walks the cumulative weights by subtraction. With weights 0.5, 0.3, 0.2 and u = 0.6, slot 0
  // leaves 0.1 and slot 1 takes it below zero, so slot 1 is chosen.
  float u = NeuTtsSynthesizer::uniform(rng);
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

template <class T>
int64_t sampleTopKOf(std::span<const T> logits, int k, float temperature, std::optional<int64_t> excluding,
                     SplitMix64& rng) {
  // At least one slot must exist, because threshold and drawFromSlots read the first entry without
  // checking.
  TopKSlots slots(std::max(k, 1));
  const size_t n = logits.size();
  // With no exclusion, or a negative one, skip becomes n. An id beyond the logits matches nothing
  // either.
  scan(logits.data(), n, excluding && *excluding >= 0 ? static_cast<size_t>(*excluding) : n, slots);
  return drawFromSlots(slots, temperature, rng);
}

}  // namespace

namespace {

// One step's logits: a dense half-precision output is sampled where it lies
// (the draw is the same as over its converted values); any other is read
// into floats first.
class StepLogits {
 public:
  void read(const MLMultiArrayPtr& array) {
    // Keeps the array's handle instead of copying the values; the handle stays until the next
    // read.
    if (array->dataType() == MLMultiArrayDataType::float16 && array->isDense()) {
      half_ = array;
      return;
    }
    // Clearing the earlier handle matters, because sample prefers half_ whenever it is set and
    // would otherwise draw from an older step's logits.
    half_.reset();
    NeuTtsSynthesizer::floatBuffer(*array, floats_);
  }
  int64_t sample(int k, float temperature, std::optional<int64_t> excluding, SplitMix64& rng) const {
    if (half_)
      return NeuTtsSynthesizer::sampleTopK(
          std::span<const ml::Float16>(half_->data<ml::Float16>(), static_cast<size_t>(half_->count())), k,
          temperature, excluding, rng);
    return NeuTtsSynthesizer::sampleTopK(floats_, k, temperature, excluding, rng);
  }

 private:
  MLMultiArrayPtr half_;
  std::vector<float> floats_;
};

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
  // Dropping 11 of the 64 bits leaves 53, which a double holds exactly. The final rounding to
  // float can turn the very largest values into 1.0, and drawFromSlots still ends on a filled slot
  // then.
  return static_cast<float>(static_cast<double>(rng.next() >> 11) * 0x1.0p-53);
}

int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                      std::optional<int64_t> excluding, SplitMix64& rng) {
  return sampleTopKOf(logits, k, temperature, excluding, rng);
}

int64_t NeuTtsSynthesizer::sampleTopK(std::span<const ml::Float16> logits, int k, float temperature,
                                      std::optional<int64_t> excluding, SplitMix64& rng) {
  return sampleTopKOf(logits, k, temperature, excluding, rng);
}

void NeuTtsSynthesizer::floatBuffer(const MLMultiArray& array, std::vector<float>& into) {
  const auto type = array.dataType();
  if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32)
    throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(ml::dataTypeRawValue(type)));
  const auto count = static_cast<size_t>(array.count());
  // Strided arrays cannot be copied as one run of memory, so toFloats gathers their values.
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
      throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(ml::dataTypeRawValue(type)));
    // The total is checked before any copy, because the offsets layer * block below rely on it.
    // kv_v is checked only after kv_k has been written, so a throw can leave the state partly
    // seeded; synthesize drops its state in that case.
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
      // Layer l starts at value l * block, so layer 3 begins at 3 × 1,048,576 = 3,145,728.
      // Single-precision caches are converted, while half-precision ones already match the buffer
      // and are copied byte for byte.
      if (type == MLMultiArrayDataType::float32)
        floatToHalf(cache->data<float>() + layer * block, to, static_cast<size_t>(block));
      else
        std::memcpy(to, cache->data<ml::Float16>() + layer * block, static_cast<size_t>(block) * sizeof(ml::Float16));
    }
  }
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<int>& codes) const {
  // Codes past the limit are dropped from the end, so the audio simply stops earlier. synthesize
  // rejects an empty list before calling this.
  const size_t n = std::min(codes.size(), static_cast<size_t>(NeuTtsConstants::maxCodecCodes));
  auto input = emptyInt32Array({1, static_cast<int64_t>(n)});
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
  // The name has to match the fixed list exactly before it becomes part of a file path below.
  if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
    throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
  // Clear rules where sampling would otherwise divide by nothing or choose from nothing.
  if (topK < 1) throw SynthesisError::invalidArgument("top-k must be at least 1, got " + std::to_string(topK));
  if (!std::isfinite(temperature)) throw SynthesisError::invalidArgument("temperature must be a finite number");

  const auto& tokenizer = *models_.tokenizer;
  const auto reference = NeuTtsPrompt::SpeakerReference::read(models_.repoDir / "samples" / (speaker + ".json"));
  const auto prompt = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
  // Looked up before any model runs, so a tokenizer without the end token fails before the costly
  // work.
  const int64_t endId = NeuTtsPrompt::special(tokenizer, NeuTtsPrompt::speechGenerationEnd);

  Result result;
  const auto prefillStart = Clock::now();
  auto inputIds = emptyInt32Array({1, NeuTtsConstants::prefillLength});
  // Relies on buildIds keeping the prompt within prefillLength ids, since nothing here bounds the
  // writes. input_len tells the model where the prompt ends.
  for (size_t i = 0; i < prompt.size(); ++i) inputIds->data<int32_t>()[i] = modelId(prompt[i]);
  auto inputLen = emptyInt32Array({1});
  inputLen->data<int32_t>()[0] = static_cast<int32_t>(prompt.size());
  const auto prefilled = models_.prefill->prediction(ml::MLDictionaryFeatureProvider(
      {{"input_ids", MLFeatureValue::multiArray(inputIds)}, {"input_len", MLFeatureValue::multiArray(inputLen)}}));
  const auto logitsLast = outputArray(*prefilled, "logits_last");
  const auto kvK = outputArray(*prefilled, "kv_k");
  const auto kvV = outputArray(*prefilled, "kv_v");
  if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
  result.prefillSeconds = secondsSince(prefillStart);

  // Building and seeding the state falls between the two timers, so neither prefillSeconds nor
  // decodeSeconds includes it.
  auto state = models_.decode->makeState();
  seedState(*state, *kvK, *kvV);

  const auto decodeStart = Clock::now();
  StepLogits logits;
  logits.read(logitsLast);
  std::string logitsName = "logits_last";
  auto stepId = emptyInt32Array({1, 1});
  auto curLen = emptyInt32Array({1});
  // Built once around the two arrays; each step overwrites their single values in place, and the
  // next prediction sees them.
  const ml::MLDictionaryFeatureProvider stepInputs(
      {{"input_ids", MLFeatureValue::multiArray(stepId)}, {"cur_len", MLFeatureValue::multiArray(curLen)}});
  std::vector<int64_t> generated;
  SplitMix64 rng{seed};
  // The first generated token goes into the cache position right after the prompt. A 9-id prompt
  // feeds it at position 9, and a 768-id prompt leaves room for 2047 − 768 = 1279 tokens.
  int position = static_cast<int>(prompt.size());
  const int lastPosition = NeuTtsConstants::maxContext - 1;
  while (position < lastPosition) {
    // The end token is excluded from sampling rather than ignored afterwards, so each early step
    // still yields a usable token.
    const bool holdEnd = generated.size() < static_cast<size_t>(NeuTtsConstants::minNewTokens);
    const int64_t token = logits.sample(topK, temperature, holdEnd ? std::optional(endId) : std::nullopt, rng);
    if (token < 0) throw SynthesisError::invalidOutput(logitsName, "holds no logit that can be sampled");
    // Stored before the end check, so a sampled end token counts in generatedTokenCount although
    // it is never fed to decode.
    generated.push_back(token);
    if (token == endId) break;
    stepId->data<int32_t>()[0] = modelId(token);
    curLen->data<int32_t>()[0] = position;
    const auto stepped = models_.decode->prediction(stepInputs, *state);
    const auto stepLogits = outputArray(*stepped, "logits");
    if (!stepLogits) throw SynthesisError::missingOutput("logits");
    logits.read(stepLogits);
    // Later sampling errors should name the output these logits came from; the first draw uses
    // prefill's logits_last.
    logitsName = "logits";
    ++position;
  }
  result.decodeSeconds = secondsSince(decodeStart);
  result.generatedTokenCount = static_cast<int>(generated.size());

  // Tokens that are not speech codes are left out here, so codeCount can be far below
  // generatedTokenCount.
  const auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
  if (codes.empty()) throw SynthesisError::noSpeechGenerated();
  result.codeCount = static_cast<int>(codes.size());
  const auto codecStart = Clock::now();
  result.samples = decodeCodes(codes);
  result.codecSeconds = secondsSince(codecStart);
  return result;
}

}  // namespace voxlet::tts
