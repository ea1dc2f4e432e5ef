/*
 * Carries token ids and a reference mel through a chain of models to audio samples. The text is
 * encoded twice, by the text encoder and by BERT; the sampler then makes a style from seeded
 * noise, the BERT embedding and the reference style. Predicted durations stretch the per-token
 * features to frames, from which the source and decoder models build the waveform. Each stage
 * checks or derives the shape the next one relies on, and results stay in locals, so the order of
 * the steps is fixed by their data.
 */
#include "voxlet/tts/styletts2/styletts2_synthesizer.h"

#include <algorithm>

#include "voxlet/tts/styletts2/styletts2_constants.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_glue_ops.h"
#include "voxlet/tts/styletts2/styletts2_model_store.h"
#include "voxlet/tts/styletts2/styletts2_noise_source.h"

namespace voxlet::tts {
namespace {

using Inputs = std::map<std::string, ml::MLFeatureValue>;
using MA = StyleTTS2MultiArray;

ml::MLFeatureValue f(ml::MLMultiArrayPtr a) { return ml::MLFeatureValue::multiArray(std::move(a)); }

// Wraps a model's exception with the stage name, so the caller can tell which step of the chain
// failed.
std::shared_ptr<ml::MLFeatureProvider> predict(const ml::MLModel& model, Inputs inputs, const std::string& stage) {
  try {
    return model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& e) {
    throw StyleTTS2Error::inferenceFailed(stage, e.what());
  }
}

// The model's declared output names in ascending order (what the prediction
// returned when the model declares none).
std::vector<std::string> orderedOutputs(const ml::MLModel& model, const ml::MLFeatureProvider& out) {
  std::vector<std::string> names;
  for (const auto& [name, d] : model.modelDescription().outputDescriptionsByName) names.push_back(name);
  if (names.empty())
    for (const auto& name : out.featureNames()) names.push_back(name);
  return names;
}

// Callers pick results by position, so their indexes rest on the ascending order of the model's
// output names; renaming an output can swap two arrays. With one result expected, the first name
// that holds an array is taken and further outputs are ignored. With more, the number of names
// must match exactly.
std::vector<ml::MLMultiArrayPtr> outputs(const ml::MLModel& model, Inputs inputs, const std::string& stage,
                                         size_t expected) {
  auto out = predict(model, std::move(inputs), stage);
  const auto names = orderedOutputs(model, *out);
  if (expected == 1) {
    for (const auto& name : names)
      if (auto v = out->featureValue(name); v && v->multiArrayValue()) return {v->multiArrayValue()};
    throw StyleTTS2Error::inferenceFailed(stage, "no output value");
  }
  if (names.size() != expected)
    throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                     std::to_string(names.size()));
  std::vector<ml::MLMultiArrayPtr> arrays;
  for (const auto& name : names) {
    auto v = out->featureValue(name);
    if (!v || !v->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
    arrays.push_back(v->multiArrayValue());
  }
  return arrays;
}

// count / n, which must divide evenly and leave at least one channel.
int64_t channelsOf(size_t count, int64_t n, const std::string& stage) {
  // The test for n comes first, so the remainder is not taken by zero. With 3584 values and 7
  // tokens the result is 512.
  if (n <= 0 || count == 0 || static_cast<int64_t>(count) % n != 0)
    throw StyleTTS2Error::invalidTensorShape(stage, "a multiple of " + std::to_string(n) + " values",
                                             "count=" + std::to_string(count));
  return static_cast<int64_t>(count) / n;
}

}  // namespace

// One run of 1280 draws: 256 for the starting noise, then 4 x 256 for the auxiliary noises.
// Changing the order or the number of draws changes the voice for a given seed.
std::vector<float> StyleTTS2Synthesizer::diffusionNoise(uint64_t noiseSeed) {
  return StyleTTS2NoiseSource(noiseSeed).nextGaussianArray(256 * 5);
}

std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel, int64_t referenceMelFrames,
                                                    float alpha, float beta, uint64_t noiseSeed) const {
  namespace c = StyleTTS2Constants;
  const int64_t N = static_cast<int64_t>(tokenIds.size());
  if (N == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "1 to 256 ids", "0");
  // The padded length must be the one the store's bertModel and samplerModel choose for N: 57
  // tokens stay at 57, 100 are padded to 128. A count above 256 throws here, before a model has
  // run.
  const int64_t T = N <= c::defaultBertTokens ? c::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(N);
  // The mel is one flat array with 80 values per frame, so 200 frames need 16000.
  if (referenceMelFrames < 1 || static_cast<int64_t>(referenceMel.size()) != 80 * referenceMelFrames)
    throw StyleTTS2Error::invalidTensorShape("ref_encoder", "80 x " + std::to_string(referenceMelFrames) + " values",
                                             "count=" + std::to_string(referenceMel.size()));
  if (!store_) throw StyleTTS2Error::notInitialized();

  // Text encoder on the exact length.
  const auto tEn = MA::extractFloats(*outputs(*store_->textEncoder(),
                                              {{"tokens", f(MA::makeInt32(tokenIds, {1, N}))},
                                               {"input_lengths", f(MA::makeInt32({int32_t(N)}, {1}))},
                                               {"text_mask", f(MA::makeFloat32(std::vector<float>(size_t(N), 0), {1, N}))}},
                                              "text_encoder", 1)[0]);
  // The channel count is read off the output size, so it is not tied to one model width.
  const int64_t Ct = channelsOf(tEn.size(), N, "text_encoder");

  // BERT on the padded length.
  std::vector<int32_t> padded(size_t(T), 0), attention(size_t(T), 0);
  // Positions from N on keep id 0 and attention 0, which marks them as padding for the model.
  std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
  std::fill_n(attention.begin(), N, 1);
  // Asks with the real count N, not T; the store does the rounding up itself.
  const auto bertOut = outputs(*store_->bertModel(N),
                               {{"tokens", f(MA::makeInt32(padded, {1, T}))},
                                {"attention_mask", f(MA::makeInt32(attention, {1, T}))}},
                               "bert", 2);
  const auto bertDur = MA::extractFloats(*bertOut[0]);
  const auto& dEnShape = bertOut[1]->shape();
  // The copy below steps through the data in rows of T, so another last dimension would mix
  // channels.
  if (dEnShape.size() != 3 || dEnShape[2] != T)
    throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(T) + "]", ml::shapeText(dEnShape));
  const int64_t Ce = dEnShape[1];
  const auto dEnFull = MA::extractFloats(*bertOut[1]);
  // Drops the padding columns, since the duration predictor works on N tokens. With N = 60 and T =
  // 64, channel 1 is copied from offset 64 to offset 60.
  std::vector<float> dEn(size_t(Ce * N));
  for (int64_t ch = 0; ch < Ce; ++ch)
    std::copy_n(dEnFull.begin() + ch * T, N, dEn.begin() + ch * N);

  // Reference style.
  const auto refS = MA::extractFloats(*outputs(
      *store_->refEncoder(), {{"mel", f(MA::makeFloat32(referenceMel, {1, 1, 80, referenceMelFrames}))}},
      "ref_encoder", 1)[0]);

  // Diffusion sampler with the seed's noise.
  const int64_t Cb = channelsOf(bertDur.size(), T, "bert");
  const auto noise = diffusionNoise(noiseSeed);
  // Chosen by the same N as the BERT model, so its length fits the embedding, which keeps its
  // padding to T. The noise is split after the first 256 values.
  const auto sPred = MA::extractFloats(*outputs(
      *store_->samplerModel(N),
      {{"noise_init", f(MA::makeFloat32(std::vector<float>(noise.begin(), noise.begin() + 256), {1, 1, 256}))},
       {"noises_aux", f(MA::makeFloat32(std::vector<float>(noise.begin() + 256, noise.end()), {4, 1, 1, 256}))},
       {"embedding", f(MA::makeFloat32(bertDur, {1, T, Cb}))},
       {"features", f(MA::makeFloat32(refS, {1, 256}))}},
      "fused_diffusion_sampler", 1)[0]);
  // The style is used in two parts of 128 values: ref128 goes to both decoder stages, s128 to the
  // duration and source models.
  const auto [ref128, s128] = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

  // Durations and the alignment to frames.
  const auto durationOut = outputs(*store_->durationPredictor(),
                                   {{"d_en", f(MA::makeFloat32(dEn, {1, Ce, N}))},
                                    {"s", f(MA::makeFloat32(s128, {1, 128}))},
                                    {"text_mask", f(MA::makeFloat32(std::vector<float>(size_t(N), 0), {1, N}))}},
                                   "duration_predictor", 2);
  const auto d = MA::extractFloats(*durationOut[0]);
  const int64_t Cd = channelsOf(d.size(), N, "duration_predictor");
  const auto durations = StyleTTS2GlueOps::roundDurations(*durationOut[1]);
  // The alignment needs one duration per token; another count would not fit the N columns
  // multiplied below.
  if (static_cast<int64_t>(durations.size()) != N)
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(N) + ", C]",
                                             ml::shapeText(durationOut[1]->shape()));
  const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
  const int64_t F = alignment.totalFrames;
  logger_.info("StyleTTS2 alignment: " + std::to_string(N) + " tokens \u2192 " + std::to_string(F) + " frames");
  // The predictor's features come as tokens by channels and are transposed first; the text
  // encoder's are already channels by tokens. Multiplying by the N x F matrix gives each of them F
  // columns.
  auto en = StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(d, N, Cd), Cd, N, alignment.matrix, F);
  auto asr = StyleTTS2GlueOps::matmulAligned(tEn, Ct, N, alignment.matrix, F);
  // Both arrays are shifted together; moving only one would put the source model's input out of
  // step with the decoder's.
  if (c::applyHifiganAsrShift) {
    en = StyleTTS2GlueOps::hifiganShift(en, Cd, F);
    asr = StyleTTS2GlueOps::hifiganShift(asr, Ct, F);
  }

  // F0, noise and harmonic source; then the decoder.
  const auto source = outputs(*store_->fusedF0nHarSource(),
                              {{"en", f(MA::makeFloat32(en, {1, Cd, F}))}, {"s", f(MA::makeFloat32(s128, {1, 128}))}},
                              "fused_f0n_har_source", 3);
  // By name order the outputs are F0, noise and harmonic source. The first two feed decoder_pre,
  // the third waits for decoder_upsample.
  const auto f0 = MA::extractFloats(*source[0]), n = MA::extractFloats(*source[1]), har = MA::extractFloats(*source[2]);
  const auto xPre = MA::extractFloats(*outputs(*store_->decoderPre(),
                                               {{"asr", f(MA::makeFloat32(asr, {1, Ct, F}))},
                                                {"f0_pred", f(MA::makeFloat32(f0, {1, int64_t(f0.size())}))},
                                                {"n_pred", f(MA::makeFloat32(n, {1, int64_t(n.size())}))},
                                                {"ref", f(MA::makeFloat32(ref128, {1, 128}))}},
                                               "decoder_pre", 1)[0]);
  // This stage doubles the time resolution: 100 frames must give 512 x 200 = 102400 values, or the
  // next input's shape would not match its data.
  if (static_cast<int64_t>(xPre.size()) != 512 * 2 * F)
    throw StyleTTS2Error::invalidTensorShape("decoder_pre", "[1, 512, " + std::to_string(2 * F) + "]",
                                             "count=" + std::to_string(xPre.size()));
  auto wav = MA::extractFloats(*outputs(*store_->decoderUpsample(),
                                        {{"x_pre", f(MA::makeFloat32(xPre, {1, 512, 2 * F}))},
                                         {"ref", f(MA::makeFloat32(ref128, {1, 128}))},
                                         {"har_source", f(MA::makeFloat32(har, {1, 1, int64_t(har.size())}))}},
                                        "decoder_upsample", 1)[0]);
  // Cuts a fixed number of samples off the end. Output no longer than that becomes empty, since
  // the unsigned subtraction would otherwise wrap to a huge size.
  wav.resize(wav.size() > size_t(c::tailTrimSamples) ? wav.size() - c::tailTrimSamples : 0);
  return wav;
}

}  // namespace voxlet::tts
