/*
 * Runs the seven Kokoro stage models as one chain. synthesize builds the fixed inputs once, then
 * calls predict per stage; outputArray and the rebuild helpers take named outputs from one stage
 * and shape them as inputs for the next. Albert's output feeds PostAlbert, whose durations set the
 * frame count before Alignment runs, and Prosody's curve goes to both Noise and Vocoder. The
 * stages therefore have to run in this order, with every provider kept until its outputs have been
 * read. The timings object is the one piece of state written along the way.
 */
#include "voxlet/tts/kokoro/ruzuzavav_synthesizer.h"

#include <chrono>
#include <cmath>

#include "voxlet/download/errors.h"
#include "voxlet/tts/kokoro/ruzuzavav_arrays.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"

namespace voxlet::tts::kokoro {

// Hands out a writable reference into this object, so predict can store a time by stage without a
// switch of its own.
double& RuzuzaVavStageTimings::field(RuzuzaVavStage stage) { return stageMember(*this, stage); }

namespace RuzuzaVavSynthesizer {
namespace {

using Inputs = std::map<std::string, ml::MLFeatureValue>;
using Outputs = std::shared_ptr<ml::MLFeatureProvider>;
using ml::MLMultiArrayPtr;

// A name given twice keeps its first array, because emplace does not overwrite.
Inputs inputs(std::initializer_list<std::pair<const char*, MLMultiArrayPtr>> arrays) {
  Inputs out;
  for (const auto& [name, array] : arrays) out.emplace(name, ml::MLFeatureValue::multiArray(array));
  return out;
}

// A null entry counts as a missing one. The lookup happens when a stage is due, so a gap in the
// table surfaces only after the earlier stages have run.
const ml::MLModel& modelFor(const RuzuzaVavModels& models, RuzuzaVavStage stage) {
  auto it = models.find(stage);
  if (it == models.end() || !it->second) throw RuzuzaVavError::modelNotLoaded(std::string(bundleName(stage)));
  return *it->second;
}

Outputs predict(RuzuzaVavStage stage, const RuzuzaVavModels& models, Inputs in, RuzuzaVavStageTimings& timings,
                const download::CancellationToken& cancel) {
  // Looked up outside the try block, so modelNotLoaded reaches the caller as it is and is not
  // wrapped as predictionFailed.
  const ml::MLModel& model = modelFor(models, stage);
  ml::MLDictionaryFeatureProvider provider(std::move(in));
  const auto start = std::chrono::steady_clock::now();
  try {
    auto out = model.prediction(provider);
    // Written only when the prediction succeeds; it covers the prediction call alone, not the
    // building of inputs.
    timings.field(stage) = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
  } catch (const download::CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    // A model interrupted by cancellation may fail with some other exception, so a cancelled token
    // turns any standard exception into CancellationError. Otherwise the caller would see a stage
    // failure for a run it stopped itself.
    if (cancel.isCancelled()) throw download::CancellationError();
    throw RuzuzaVavError::predictionFailed(std::string(rawValue(stage)), e.what());
  }
}

// A null provider, an absent name and a value that is not an array all end in the same error.
// Callers use the returned reference only while they still hold the outputs it came from.
const ml::MLMultiArray& outputArray(const Outputs& outputs, const std::string& key, RuzuzaVavStage stage) {
  auto value = outputs ? outputs->featureValue(key) : std::nullopt;
  if (!value || !value->multiArrayValue())
    throw RuzuzaVavError::unexpectedOutputShape(std::string(rawValue(stage)), "MLMultiArray for '" + key + "'", "nil");
  return *value->multiArrayValue();
}

// Keeps the shape and changes only the element type, so a stage may answer in either float width
// and the next still gets half precision.
MLMultiArrayPtr rebuild16(const Outputs& outputs, const std::string& key, RuzuzaVavStage stage) {
  const auto& array = outputArray(outputs, key, stage);
  return RuzuzaVavArrays::float16Array(array.shape(), array);
}

MLMultiArrayPtr rebuild32(const Outputs& outputs, const std::string& key, RuzuzaVavStage stage) {
  const auto& array = outputArray(outputs, key, stage);
  return RuzuzaVavArrays::float32Array(array.shape(), array);
}

void check(const download::CancellationToken& cancel) { cancel.throwIfCancelled(); }

}  // namespace

std::vector<int32_t> predictedDurations(const std::vector<float>& values) {
  // All values are checked before any is converted: NaN fails both comparisons of the clamp below
  // and would reach the integer cast, which is undefined for it.
  for (float v : values)
    if (!std::isfinite(v)) throw RuzuzaVavError::nonFiniteModelOutput("postAlbert", "duration");
  std::vector<int32_t> counts;
  counts.reserve(values.size());
  for (float v : values) {
    const double r = std::round(double(v));  // halves away from zero
    // Clamped while still a double, so a huge value never reaches the cast. For example 0.4 rounds
    // to 0 and becomes 1, 2.5 becomes 3, and 2500.7 becomes 2000.
    counts.push_back(r <= 1 ? 1 : r > RuzuzaVavConstants::maxAcousticFrames ? RuzuzaVavConstants::maxAcousticFrames
                                                                             : int32_t(r));
  }
  return counts;
}

RuzuzaVavSynthesisResult synthesize(const std::vector<int32_t>& inputIds, const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre, float speed, const RuzuzaVavModelsPtr& modelsPtr,
                                    const download::CancellationToken& cancel) {
  // Both lengths are checked before the token, so a wrong style half is reported even on a call
  // that is already cancelled.
  if (styleS.size() != 128)
    throw RuzuzaVavError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
  if (styleTimbre.size() != 128)
    throw RuzuzaVavError::invalidVoicePack("style_timbre must be length 128, got " +
                                           std::to_string(styleTimbre.size()));
  check(cancel);
  // The table stays alive for the whole chain, whatever the store does meanwhile.
  const RuzuzaVavModelsPtr hold = modelsPtr ? modelsPtr : std::make_shared<const RuzuzaVavModels>();
  const RuzuzaVavModels& models = *hold;

  namespace A = RuzuzaVavArrays;
  const int64_t n = int64_t(inputIds.size());
  // The mask is all ones and as long as the ids: the sequence is passed at its own length, without
  // padding.
  const std::vector<int32_t> ones(inputIds.size(), 1);
  auto ids = A::int32Array({1, n}, inputIds);
  auto mask = A::int32Array({1, n}, ones);
  auto styleS16 = A::float16Array({1, 128}, styleS);
  // The timbre half is needed in two widths: Noise takes it as float32, Vocoder as float16.
  auto timbre32 = A::float32Array({1, 128}, styleTimbre);
  auto timbre16 = A::float16Array({1, 128}, styleTimbre);
  const float speedValue[] = {speed};
  auto speed16 = A::float16Array({1}, speedValue);

  RuzuzaVavStageTimings timings;
  using S = RuzuzaVavStage;

  auto albert = predict(S::albert, models, inputs({{"input_ids", ids}, {"attention_mask", mask}}), timings, cancel);
  auto bertDur = rebuild16(albert, "bert_dur", S::albert);
  check(cancel);

  auto post = predict(S::postAlbert, models,
                      inputs({{"bert_dur", bertDur}, {"input_ids", ids}, {"style_s", styleS16}, {"speed", speed16},
                              {"attention_mask", mask}}),
                      timings, cancel);
  auto counts = predictedDurations(A::readFloats(outputArray(post, "duration", S::postAlbert)));
  // Each count is at most 2000, but their sum can still pass the cap: 1 + 3 + 1 + 2000 gives 2005
  // and throws here, before Alignment runs. The sum is 64-bit so that it cannot overflow on the
  // way.
  int64_t frames = 0;
  for (auto c : counts) frames += c;
  if (frames > RuzuzaVavConstants::maxAcousticFrames)
    throw RuzuzaVavError::acousticFramesExceedCap(int(frames), RuzuzaVavConstants::maxAcousticFrames);
  auto predDur = A::int32Array({1, int64_t(counts.size())}, counts);
  auto d = rebuild16(post, "d", S::postAlbert);
  auto tEn = rebuild16(post, "t_en", S::postAlbert);
  check(cancel);

  auto alignment = predict(S::alignment, models, inputs({{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}), timings,
                           cancel);
  auto en = rebuild16(alignment, "en", S::alignment);
  auto asr = rebuild16(alignment, "asr", S::alignment);
  check(cancel);

  auto prosody = predict(S::prosody, models, inputs({{"en", en}, {"style_s", styleS16}}), timings, cancel);
  // These two references point at Prosody's output and are read again after Noise has run, so
  // prosody must stay in scope until f016 and n16 are built.
  const auto& f0 = outputArray(prosody, "F0", S::prosody);
  const auto& noiseOut = outputArray(prosody, "N", S::prosody);
  check(cancel);
  auto f0For32 = A::float32Array(f0.shape(), f0);

  auto noise = predict(S::noise, models, inputs({{"F0_curve", f0For32}, {"style_timbre", timbre32}}), timings, cancel);
  check(cancel);
  // Converted afresh from Prosody's own output, not from the float32 copy made for Noise.
  auto f016 = A::float16Array(f0.shape(), f0);
  auto n16 = A::float16Array(noiseOut.shape(), noiseOut);
  auto source0 = rebuild16(noise, "x_source_0", S::noise);
  auto source1 = rebuild16(noise, "x_source_1", S::noise);

  auto vocoder = predict(S::vocoder, models,
                         inputs({{"asr", asr}, {"F0_curve", f016}, {"N_pred", n16}, {"x_source_0", source0},
                                 {"x_source_1", source1}, {"style_timbre", timbre16}}),
                         timings, cancel);
  check(cancel);
  auto xPre = rebuild32(vocoder, "x_pre", S::vocoder);

  auto tail = predict(S::tail, models, inputs({{"x_pre", xPre}}), timings, cancel);
  RuzuzaVavSynthesisResult result;
  // No cancellation check follows Tail: once it has succeeded, the finished audio is returned even
  // if the token was cancelled meanwhile.
  result.samples = A::readFloats(outputArray(tail, "audio", S::tail));
  result.sampleRate = RuzuzaVavConstants::sampleRate;
  result.encoderTokens = int(n);
  result.acousticFrames = int(frames);
  result.inputIds = inputIds;
  // Moved last, since the frame sum and the Alignment input both needed counts. The text fields of
  // the result keep their defaults, because this function sees only ids.
  result.predictedDurations = std::move(counts);
  result.timings = timings;
  return result;
}

}  // namespace RuzuzaVavSynthesizer
}  // namespace voxlet::tts::kokoro
