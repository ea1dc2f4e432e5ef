/*
 * Turns one chunk of text into trimmed samples and a duration by passing arrays from model to
 * model. The text and style are checked and converted first, and the store is touched only
 * afterwards, so bad text is reported even without a store. The predicted durations, scaled by
 * speed, set the length of the noise latent, which the estimator refines and the vocoder turns
 * into sound. Arrays are built in two layers: one checks the element count, the other relabels its
 * failures. Model calls and their outputs go through small helpers that attach a stage name to the
 * error.
 */
#include "voxlet/tts/supertonic3/supertonic3_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxlet/tts/supertonic3/supertonic3_constants.h"
#include "voxlet/tts/supertonic3/supertonic3_model_store.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

// An empty shape gives 1, so an array without dimensions is expected to hold one value; a zero
// dimension gives 0.
int64_t product(const std::vector<int64_t>& shape) {
  int64_t p = 1;
  for (int64_t d : shape) p *= d;
  return p;
}

// The element type T and the array's data type must agree, because the values are copied straight
// into storage read as T. The count is compared before the array is made: shape {1, 1, 128} needs
// exactly 128 values.
template <class T>
ml::MLMultiArrayPtr makeSupertonicArray(const std::vector<T>& values, const std::vector<int64_t>& shape,
                                        ml::MLMultiArrayDataType type, const char* stage) {
  const int64_t expected = product(shape);
  if (expected != static_cast<int64_t>(values.size()))
    throw Supertonic3Error::invalidTensorShape(stage, std::to_string(expected) + " (shape " + listText(shape) + ")",
                                               std::to_string(values.size()));
  auto a = ml::MLMultiArray::make(shape, type);
  std::copy(values.begin(), values.end(), a->template data<T>());
  return a;
}

// Taking the maker as a function pointer lets both element types share one handler. The original
// message is kept in brackets inside the new error.
template <class T>
ml::MLMultiArrayPtr wrapMaker(const std::vector<T>& values, const std::vector<int64_t>& shape,
                              ml::MLMultiArrayPtr (*maker)(const std::vector<T>&, const std::vector<int64_t>&)) {
  try {
    return maker(values, shape);
  } catch (const std::exception& e) {
    throw Supertonic3Error::invalidTensorShape("tensor", listText(shape),
                                               "len=" + std::to_string(values.size()) + " (" + e.what() + ")");
  }
}

// An absent feature and one that holds no multi-array raise the same error, so callers can
// dereference the result directly.
ml::MLMultiArrayPtr output(const ml::MLFeatureProvider& provider, const std::string& name, const std::string& stage) {
  auto value = provider.featureValue(name);
  if (!value || !value->multiArrayValue())
    throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
  return value->multiArrayValue();
}

// Replaces the leading dimension with 1 and keeps the rest: {4, 8, 16} becomes {1, 8, 16}, which
// then needs 128 values. One dimension or none gives {1}.
std::vector<int64_t> styleShape(const std::vector<int64_t>& dims) {
  std::vector<int64_t> shape = {1};
  if (dims.size() > 1) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

// The pointer is taken by value, so callers keep their own and can feed the same array to several
// models and steps.
ml::MLFeatureValue feature(ml::MLMultiArrayPtr array) { return ml::MLFeatureValue::multiArray(std::move(array)); }

}  // namespace

ml::MLMultiArrayPtr Supertonic3MultiArray::makeFloat32(const std::vector<float>& values,
                                                       const std::vector<int64_t>& shape) {
  return makeSupertonicArray(values, shape, ml::MLMultiArrayDataType::float32, "makeFloat32");
}

ml::MLMultiArrayPtr Supertonic3MultiArray::makeInt32(const std::vector<int32_t>& values,
                                                     const std::vector<int64_t>& shape) {
  return makeSupertonicArray(values, shape, ml::MLMultiArrayDataType::int32, "makeInt32");
}

// A dense float32 array is copied as one block. An array with gaps between its rows can't be read
// that way, since the gaps would land among the values, so it takes the element-wise route
// together with other data types.
std::vector<float> Supertonic3MultiArray::extractFloats(const ml::MLMultiArray& array) {
  if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isDense())
    return std::vector<float>(array.data<float>(), array.data<float>() + array.count());
  return array.toFloats();
}

ml::MLMultiArrayPtr Supertonic3Synthesizer::makeInt32(const std::vector<int32_t>& values,
                                                      const std::vector<int64_t>& shape) {
  return wrapMaker(values, shape, &Supertonic3MultiArray::makeInt32);
}

ml::MLMultiArrayPtr Supertonic3Synthesizer::makeFloat32(const std::vector<float>& values,
                                                        const std::vector<int64_t>& shape) {
  return wrapMaker(values, shape, &Supertonic3MultiArray::makeFloat32);
}

std::shared_ptr<ml::MLFeatureProvider> Supertonic3Synthesizer::predict(const std::string& stage,
                                                                       const ml::MLModel& model,
                                                                       std::map<std::string, ml::MLFeatureValue> inputs) {
  try {
    return model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& e) {
    throw Supertonic3Error::inferenceFailed(stage, e.what());
  }
}

ml::MLMultiArrayPtr Supertonic3Synthesizer::reshape(const ml::MLMultiArrayPtr& array,
                                                    const std::vector<int64_t>& shape) {
  // Compared here, ahead of the maker's own check, so that a mismatch is reported under the
  // estimator's stage.
  if (product(shape) != array->count())
    throw Supertonic3Error::invalidTensorShape("vector_estimator", listText(shape),
                                               "count=" + std::to_string(array->count()));
  if (array->shape() == shape && array->dataType() == ml::MLMultiArrayDataType::float32) return array;
  return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

// Works on a batch of one: encode gets single-element lists, so ids[0], mask[0][0] and
// durations[0] all belong to this chunk.
Supertonic3Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                const Supertonic3VoiceStyle& style, int totalSteps, float speed,
                                                const Supertonic3LatentSampler::RandomSource& rng) const {
  // No steps at all is a valid request: the noise goes straight to the vocoder.
  if (totalSteps < 0)
    throw Supertonic3Error::invalidArgument("totalSteps must be at least 0, got " + std::to_string(totalSteps));
  constexpr int64_t T = Supertonic3Constants::textTFixed;
  // Positions past the 128th would be dropped by the encoder: refuse rather
  // than speak part of the chunk.
  if (Supertonic3Constants::isAvailableLanguage(language)) {
    // An unknown language skips this count and goes on to encode, which rejects it. The count
    // includes the language tags and an added full stop.
    const int64_t positions = Supertonic3UnicodeProcessor::scalarCount(text, language);
    if (positions > T) throw Supertonic3Error::textTooLong(positions, T);
  }
  const auto encoded = processor.encode({text}, {language});
  if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask[0].empty()) throw Supertonic3Error::emptyText();
  std::vector<int32_t> ids;
  ids.reserve(encoded.ids[0].size());
  // The ids are 64-bit but the model input is int32. Clamping saturates instead of wrapping, so
  // 2147483648 becomes 2147483647, while the -1 of an unmapped character passes unchanged.
  for (int64_t id : encoded.ids[0])
    ids.push_back(static_cast<int32_t>(std::clamp<int64_t>(id, std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max())));
  // The length comes from the ids; a mask of any other length fails in makeFloat32.
  const int64_t textLength = static_cast<int64_t>(ids.size());
  const auto textIds = makeInt32(ids, {1, textLength});
  const auto textMask = makeFloat32(encoded.mask[0][0], {1, 1, textLength});
  const auto styleTtl = makeFloat32(style.ttlValues, styleShape(style.ttlDims));
  const auto styleDp = makeFloat32(style.dpValues, styleShape(style.dpDims));

  if (!store) throw Supertonic3Error::notInitialized();
  auto durationModel = store->durationPredictor();
  auto durationOut = predict("duration_predictor", *durationModel,
                             {{"text_ids", feature(textIds)}, {"text_mask", feature(textMask)}, {"style_dp", feature(styleDp)}});
  std::vector<float> durations =
      Supertonic3MultiArray::extractFloats(*output(*durationOut, "duration", "duration_predictor"));
  // A speed of 0 or below counts as 0.05: a 2 s prediction gives 1 s at speed 2 and 40 s at speed
  // 0. A NaN speed passes through std::max, because comparing with NaN is false.
  const float divisor = std::max(speed, 0.05f);
  for (float& d : durations) {
    const float q = d / divisor;
    // NaN needs its own test, since std::max(q, 0.05f) would return it. Each duration ends up at
    // 0.05 s or more.
    d = std::isnan(q) ? 0.05f : std::max(q, 0.05f);
  }

  auto encoderModel = store->textEncoder();
  auto encoderOut = predict("text_encoder", *encoderModel,
                            {{"text_ids", feature(textIds)}, {"text_mask", feature(textMask)}, {"style_ttl", feature(styleTtl)}});
  const auto textEmb = output(*encoderOut, "text_emb", "text_encoder");

  const Supertonic3Config config = store->config();
  auto sample = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                            config.ttl.chunkCompressFactor, config.ttl.latentDim, rng);
  const int64_t L = sample.length, channels = sample.channels, bsz = sample.bsz;
  // P is the latent length this estimator works with; when it equals L, neither padding nor
  // cropping takes place.
  auto [estimator, P] = store->vectorEstimator(L);
  std::vector<float> noise = std::move(sample.noisyLatent), latentMask = std::move(sample.latentMask);
  if (P > L) {
    // Channels lie one after another, so each row has to move to its new offset. With 2 channels,
    // L = 3 and P = 4, a0 a1 a2 b0 b1 b2 becomes a0 a1 a2 0 b0 b1 b2 0.
    std::vector<float> padded(static_cast<size_t>(channels * P), 0.0f);
    for (int64_t c = 0; c < channels; ++c)
      std::copy_n(noise.begin() + c * L, L, padded.begin() + c * P);
    noise = std::move(padded);
    // The mask is a single row, so zeros at its end are enough to mark the added frames.
    latentMask.resize(latentMask.size() + static_cast<size_t>(P - static_cast<int64_t>(latentMask.size())), 0.0f);
  }
  const std::vector<int64_t> latentShape = {bsz, channels, P};
  auto latent = makeFloat32(noise, latentShape);
  const auto maskArray = makeFloat32(latentMask, {bsz, 1, P});
  const auto totalStep = makeFloat32({static_cast<float>(totalSteps)}, {1});
  // Each step starts from the latent of the step before. With totalSteps 5 the model sees
  // current_step 0 to 4 beside a total_step of 5.
  for (int step = 0; step < totalSteps; ++step) {
    auto out = predict("vector_estimator", *estimator,
                       {{"noisy_latent", feature(latent)},
                        {"text_emb", feature(textEmb)},
                        {"style_ttl", feature(styleTtl)},
                        {"latent_mask", feature(maskArray)},
                        {"text_mask", feature(textMask)},
                        {"current_step", feature(makeFloat32({static_cast<float>(step)}, {1}))},
                        {"total_step", feature(totalStep)}});
    // Restores float32 and the input shape, so the result can be fed in again and cropped by fixed
    // offsets.
    latent = reshape(output(*out, "denoised_latent", "vector_estimator"), latentShape);
  }
  // Drops the filler frames row by row before the vocoder could turn them into sound. This applies
  // even when no step ran, as the noise was padded too.
  if (P != L) {
    const auto values = Supertonic3MultiArray::extractFloats(*latent);
    std::vector<float> cropped(static_cast<size_t>(channels * L));
    for (int64_t c = 0; c < channels; ++c)
      std::copy_n(values.begin() + c * P, L, cropped.begin() + c * L);
    latent = makeFloat32(cropped, {bsz, channels, L});
  }

  auto vocoderModel = store->vocoder();
  auto wavOut = predict("vocoder", *vocoderModel, {{"latent", feature(latent)}});
  std::vector<float> wav = Supertonic3MultiArray::extractFloats(*output(*wavOut, "wav", "vocoder"));
  const float d0 = durations.empty() ? 0.0f : durations[0];
  // The wave is cut to the predicted duration, rounded down: 1.5 s at 44100 Hz keeps 66150
  // samples. The minimum means the resize can only shorten, never append silence.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(wav.size()),
                                      static_cast<int64_t>(d0 * static_cast<float>(config.ae.sampleRate)));
  // A count of 0 leaves the wave uncut. The returned duration is the prediction, not a value
  // measured from the samples.
  if (n >= 1) wav.resize(static_cast<size_t>(n));
  return {std::move(wav), d0};
}

}  // namespace voxlet::tts
