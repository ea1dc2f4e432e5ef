// The Cohere encoder pass and the greedy loop over the cache-external decoder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "voxlet/asr/cohere/cohere_pipeline.h"
#include "voxlet/asr/shared/array_reading.h"

namespace voxlet {

namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// The encoder input always has this many columns, and onePass pads or cuts the features to the
// same 3500. The ratio to kEncoderFrames, about eight mel frames per encoder frame, converts a
// feature length into an encoder length.
constexpr int64_t kMelFrames = 3500;
constexpr int64_t kEncoderFrames = 438;
constexpr int64_t kPositions = CohereAsrConfig::maxSeqLen;
// The decoding loop reads prompt entries 0 to kPromptLength - 1, so promptSequence has to supply
// at least this many tokens.
constexpr int64_t kPromptLength = 10;
// Its magnitude is below the float16 maximum of 65504, so the same finite value can be written
// into float16 and float32 masks.
constexpr float kMasked = -10000.0f;
const std::vector<int64_t> kCacheShape{1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                       CohereAsrConfig::headDim};

// The type declared for k_cache_0 stands for all key and value caches and for both attention
// masks. Without such an input, or without an array constraint on it, float16 is assumed.
MLMultiArrayDataType cacheType(const ml::MLModel& decoder) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  auto it = inputs.find("k_cache_0");
  if (it == inputs.end() || !it->second.multiArrayConstraint) return MLMultiArrayDataType::float16;
  return it->second.multiArrayConstraint->dataType;
}

// Writes `value` into elements [from, to) of a dense array.
void fillRange(MLMultiArray& array, int64_t from, int64_t to, float value) {
  switch (array.dataType()) {
    case MLMultiArrayDataType::float16:
      std::fill(array.data<ml::Float16>() + from, array.data<ml::Float16>() + to, static_cast<ml::Float16>(value));
      return;
    case MLMultiArrayDataType::float32:
      std::fill(array.data<float>() + from, array.data<float>() + to, value);
      return;
    default:
      for (int64_t i = from; i < to; ++i) array.setNumber(i, value);
  }
}

// Greedy choice. The strict comparison lets the lowest index win a tie and passes over NaN. An
// empty vector, or one holding nothing but NaN or minus infinity, yields index 0.
int64_t bestToken(const std::vector<float>& scores) {
  float best = std::numeric_limits<float>::lowest();
  int64_t index = 0;
  for (size_t i = 0; i < scores.size(); ++i)
    if (scores[i] > best) {
      best = scores[i];
      index = static_cast<int64_t>(i);
    }
  return index;
}

// An output cache in the element type the next step's input declares.
ml::MLMultiArrayPtr asCacheType(ml::MLMultiArrayPtr cache, MLMultiArrayDataType type) {
  // When the types agree the decoder's own output array is handed on without a copy; only a
  // mismatch costs a new allocation.
  if (cache->dataType() == type) return cache;
  auto converted = MLMultiArray::make(cache->shape(), type);
  ml::copyArrayElements(*cache, *converted);
  return converted;
}

}  // namespace

void CoherePipeline::zeroFill(ml::MLMultiArray& array) {
  // A dense array can be cleared as one block of bytes. With strides that leave gaps, count()
  // elements do not fill one contiguous block, so each is set through its index.
  if (array.isDense()) {
    std::memset(array.dataPointer(), 0, static_cast<size_t>(array.count()) * ml::elementSize(array.dataType()));
    return;
  }
  for (int64_t i = 0; i < array.count(); ++i) array.setNumber(i, 0);
}

int64_t CoherePipeline::encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                           int64_t encoderFrames) {
  // Rounds up so that a partly covered encoder frame still counts: 1000 mel frames give 1000 * 438
  // / 3500 = 125.14, hence 126, and the full 3500 give 438.
  const auto scaled = static_cast<int64_t>(
      std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) / static_cast<double>(melFrames)));
  // At least one frame stays visible to cross-attention even for length 0, and the result never
  // exceeds a positive encoderSeqLen.
  return std::max<int64_t>(1, std::min(encoderSeqLen, scaled));
}

CoherePipeline::EncoderPass CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                       int featureLength, const ml::MLModel& encoder) {
  const int64_t rows = static_cast<int64_t>(paddedMel.size());
  auto features = MLMultiArray::make({1, rows, kMelFrames}, MLMultiArrayDataType::float32);
  for (int64_t r = 0; r < rows; ++r) {
    const auto& row = paddedMel[static_cast<size_t>(r)];
    // Rows lie one after another at a stride of kMelFrames. The min keeps a longer row from
    // spilling into the next one.
    std::copy_n(row.begin(), std::min<size_t>(row.size(), kMelFrames), features->data<float>() + r * kMelFrames);
  }
  auto outputs = encoder.prediction(*arrayInputs({{"input_features", features},
                                                   {"feature_length", int32Array({1}, featureLength)}}));
  EncoderPass pass;
  pass.hiddenStates = arrayOutput(*outputs, "hidden_states");
  if (!pass.hiddenStates) throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
  // The sequence length is read from shape()[1] here and again in decodeCacheExternal, so a shape
  // with fewer than two dimensions must be rejected first.
  if (pass.hiddenStates->shape().size() < 2)
    throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                         shapeDescription(pass.hiddenStates->shape()));
  pass.validFrames = encoderValidFrames(featureLength, pass.hiddenStates->shape()[1], kMelFrames, kEncoderFrames);
  return pass;
}

ml::MLMultiArrayPtr CoherePipeline::buildCrossAttentionMask(int64_t encoderSeqLen, int64_t encoderValid,
                                                            ml::MLMultiArrayDataType dtype) {
  auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
  // Only padding is written: with 438 encoder frames and 126 valid, elements 126 to 437 become
  // kMasked. The visible part keeps what make put there. The clamp keeps an out-of-range count
  // inside the array.
  fillRange(*mask, std::clamp<int64_t>(encoderValid, 0, encoderSeqLen), encoderSeqLen, kMasked);
  return mask;
}

ml::MLMultiArrayPtr CoherePipeline::buildSelfAttentionMask(int64_t step, bool useStatic,
                                                           ml::MLMultiArrayDataType dtype) {
  // The growing form has exactly one element per position fed so far, so there is nothing to mask.
  if (!useStatic) return MLMultiArray::make({1, 1, 1, step + 1}, dtype);
  auto mask = MLMultiArray::make({1, 1, 1, kPositions}, dtype);
  // The fixed-width form hides the positions not yet reached: at step 5, elements 0 to 5 stay open
  // and the rest are masked. At the last position the range is empty.
  fillRange(*mask, std::min(step + 1, kPositions), kPositions, kMasked);
  return mask;
}

CoherePipeline::DecodedTokens CoherePipeline::decodeCacheExternal(const ml::MLMultiArrayPtr& encoderHidden,
                                                                  int64_t encoderValidFrames,
                                                                  CohereLanguage language, int maxNewTokens,
                                                                  float repetitionPenalty, int noRepeatNgram,
                                                                  const ml::MLModel& decoder,
                                                                  bool useStaticSelfMask) {
  const MLMultiArrayDataType type = cacheType(decoder);
  const int layers = CohereAsrConfig::numDecoderLayers;
  std::vector<ml::MLMultiArrayPtr> keys, values;
  for (int i = 0; i < layers; ++i) {
    keys.push_back(MLMultiArray::make(kCacheShape, type));
    values.push_back(MLMultiArray::make(kCacheShape, type));
  }
  const int64_t encoderLength = encoderHidden->shape()[1];
  // One cross mask serves the whole loop, because the encoder output does not change between
  // steps.
  const auto crossMask = buildCrossAttentionMask(encoderLength, std::min(encoderValidFrames, encoderLength), type);
  const auto prompt = promptSequence(language);
  // Prompt steps count towards the limit. The last prompt step already yields a new token, so
  // maxNewTokens = 5 gives 15 steps and up to 6 new tokens, from s = 9 to s = 14.
  const int64_t wanted = kPromptLength + std::max(maxNewTokens, 0);
  const int64_t steps = std::min(wanted, kPositions);

  DecodedTokens decoded;
  std::vector<int64_t> history;
  int64_t token = prompt[0];
  // Each step feeds one token at position s together with the caches returned by the step before.
  // The loop ends at the end token, at the step limit or by an exception.
  for (int64_t s = 0;; ++s) {
    std::map<std::string, ml::MLMultiArrayPtr> inputs{
        {"input_id", int32Array({1, 1}, token)},
        {"position_id", int32Array({1, 1}, s)},
        {"encoder_hidden_states", encoderHidden},
        {"cross_attention_mask", crossMask},
        {"attention_mask", buildSelfAttentionMask(s, useStaticSelfMask, type)},
    };
    for (int i = 0; i < layers; ++i) {
      inputs.emplace("k_cache_" + std::to_string(i), keys[static_cast<size_t>(i)]);
      inputs.emplace("v_cache_" + std::to_string(i), values[static_cast<size_t>(i)]);
    }
    auto outputs = decoder.prediction(*arrayInputs(inputs));
    auto logits = arrayOutput(*outputs, "logits");
    if (!logits) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
    auto scores = copyLogitsFloat32(*logits);
    // Both adjustments must come before bestToken, since they change the scores it compares. At
    // this point history holds the tokens of earlier steps, prompt included; the token fed in this
    // step is added afterwards.
    applyRepetitionPenalty(scores, history, repetitionPenalty);
    applyNoRepeatNgram(scores, history, noRepeatNgram);
    const int64_t best = bestToken(scores);
    history.push_back(token);

    int64_t next;
    // While the prompt lasts, the decoder's choice is ignored and the next prompt token is forced;
    // these steps serve to fill the caches.
    if (s < kPromptLength - 1) {
      next = prompt[static_cast<size_t>(s + 1)];
    } else {
      // The end token is not stored in ids, and this exit leaves both limit flags untouched.
      if (best == CohereAsrConfig::SpecialTokens::eosToken) return decoded;
      decoded.ids.push_back(best);
      next = best;
    }
    for (int i = 0; i < layers; ++i) {
      auto key = arrayOutput(*outputs, "k_cache_" + std::to_string(i) + "_out");
      auto value = arrayOutput(*outputs, "v_cache_" + std::to_string(i) + "_out");
      if (!key || !value) throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
      // The next prediction takes these arrays as inputs, so they are brought to the declared type
      // first.
      keys[static_cast<size_t>(i)] = asCacheType(std::move(key), type);
      values[static_cast<size_t>(i)] = asCacheType(std::move(value), type);
    }
    if (s + 1 >= steps) {
      decoded.reachedStepLimit = true;
      // Tells the two limits apart: true if the model's positions ran out before the caller's
      // allowance. If both are equal, the stop counts as the caller's.
      decoded.limitWasTheModels = wanted > kPositions;
      return decoded;
    }
    // Token ids are 64-bit here but enter the decoder through an int32 array, so a larger id is
    // refused before it is fed.
    if (next > std::numeric_limits<int32_t>::max())
      throw CohereAsrError::decodingFailed("Token " + std::to_string(next) + " does not fit the decoder's input");
    token = next;
  }
}

}  // namespace voxlet
