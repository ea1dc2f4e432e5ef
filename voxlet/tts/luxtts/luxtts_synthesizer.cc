/*
 * Turns a voice prompt and two token lists into 48 kHz audio by running three models in a row. The
 * prompt becomes mel frames, the text encoder's embeddings are spread over prompt and new frames,
 * the decoder moves noise towards features in Euler steps, and the vocoder renders the new frames
 * alone. Model inputs have fixed sizes, so real data fills the front and masks or a floor value
 * cover the rest. Input limits are checked before the models are requested, and exceptions from
 * allocation or prediction surface as LuxTtsError.
 */
#include "voxlet/tts/luxtts/luxtts_synthesizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/luxtts/luxtts_mel_extractor.h"
#include "voxlet/tts/luxtts/luxtts_solver.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

using C = LuxTtsConstants;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// A float as its shortest decimal, always with a fraction or exponent ("2.0", "1e-05").
std::string floatText(float value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string s(buffer, ec == std::errc() ? end : buffer);
  // The finite check keeps "inf" and "nan" from gaining a ".0"; 2 becomes "2.0", while "1e-05"
  // already has an exponent and stays as it is.
  if (std::isfinite(value) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Wraps allocation failures so that callers see the same error type as for a failed prediction.
ml::MLMultiArrayPtr makeEmptyArray(std::vector<int64_t> shape, MLMultiArrayDataType type) {
  try {
    return MLMultiArray::make(std::move(shape), type);
  } catch (const std::exception& e) {
    throw LuxTtsError::inferenceFailed("allocation", e.what());
  }
}

// Runs one model and labels its failure with the stage name. LuxTtsError is caught first so that
// it passes through with its own kind instead of being wrapped again.
std::shared_ptr<ml::MLFeatureProvider> predictStage(const std::string& stage, const ml::MLModel& model,
                                                    std::map<std::string, ml::MLFeatureValue> inputs) {
  try {
    return model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const LuxTtsError&) {
    throw;
  } catch (const std::exception& e) {
    throw LuxTtsError::inferenceFailed(stage, e.what());
  }
}

// An absent feature and a feature that holds no array are reported alike, with the caller's
// message.
ml::MLMultiArrayPtr stageOutput(const ml::MLFeatureProvider& out, const std::string& name, const std::string& stage,
                                const std::string& missing) {
  auto value = out.featureValue(name);
  if (!value || !value->multiArrayValue()) throw LuxTtsError::inferenceFailed(stage, missing);
  return value->multiArrayValue();
}

// Strides count elements, not bytes, because they are added to a typed pointer. The destination is
// packed: rows follow each other every rowLength floats, whatever gaps the source has.
template <class T>
void copyTyped(const MLMultiArray& from, float* into, int64_t rowCount, int64_t rowLength, int64_t rowStride,
               int64_t innerStride) {
  const T* base = from.data<T>();
  for (int64_t r = 0; r < rowCount; ++r) {
    const T* row = base + r * rowStride;
    float* dst = into + r * rowLength;
    if (innerStride == 1) {
      for (int64_t i = 0; i < rowLength; ++i) dst[i] = static_cast<float>(row[i]);
    } else {
      for (int64_t i = 0; i < rowLength; ++i) dst[i] = static_cast<float>(row[i * innerStride]);
    }
  }
}

}  // namespace

// Reads the top-left rowCount × rowLength corner of the last two dimensions, at index 0 of any
// leading ones. The array may be larger than the read. With strides {512, 128, 1} and rowLength
// 100, row 2 is read from element 256 and written at 200.
void LuxTtsSynthesizer::copyRows(const MLMultiArray& from, float* into, int64_t rowCount, int64_t rowLength,
                                 const std::string& stage) {
  const auto& shape = from.shape();
  const auto& strides = from.strides();
  const size_t rank = shape.size();
  const auto type = from.dataType();
  const bool typeOk = type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::float16 ||
                      type == MLMultiArrayDataType::float64;
  // These checks must precede the copy, which does no bounds checking of its own. Rank 2 is the
  // minimum because a row stride is needed.
  if (!typeOk || rank < 2 || shape[rank - 1] < rowLength || shape[rank - 2] < rowCount || strides[rank - 1] < 1) {
    throw LuxTtsError::inferenceFailed(
        stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " dtype " +
                   std::to_string(static_cast<int>(type)) + " for " + std::to_string(rowCount) + "×" +
                   std::to_string(rowLength) + " read");
  }
  const int64_t rowStride = strides[rank - 2], innerStride = strides[rank - 1];
  switch (type) {
    case MLMultiArrayDataType::float32:
      copyTyped<float>(from, into, rowCount, rowLength, rowStride, innerStride);
      break;
    case MLMultiArrayDataType::float16:
      copyTyped<ml::Float16>(from, into, rowCount, rowLength, rowStride, innerStride);
      break;
    // Only float64 can arrive here, since other types were rejected above.
    default:
      copyTyped<double>(from, into, rowCount, rowLength, rowStride, innerStride);
      break;
  }
}

// Takes the audio by value because it is trimmed and rescaled in place. The order of the checks
// matters: later arithmetic divides by the prompt token count, the speed and the loudness.
LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<int64_t>& promptTokenIds,
                                                    const std::vector<int64_t>& textTokenIds,
                                                    std::vector<float> audio, float speed, uint64_t seed) const {
  if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
  if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
  if (audio.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
  // Written as a negation so that NaN is refused along with zero and negative speeds.
  if (!(speed > 0)) throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + floatText(speed) + ")");

  const size_t maxSamples = static_cast<size_t>(C::maxPromptSeconds * C::melSampleRate);
  // A longer prompt is cut, not refused, and its loudness is measured on the part that remains.
  if (audio.size() > maxSamples) audio.resize(maxSamples);
  float sumSquares = 0;
  for (float s : audio) sumSquares += s * s;
  const float meanSquare = sumSquares / static_cast<float>(audio.size());
  if (meanSquare == 0) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
  const float rms = std::sqrt(meanSquare);
  // Only quiet prompts are raised; louder ones stay as they are. At a tenth of targetRms the
  // samples are multiplied by 10 here, and the output is multiplied by 0.1 at the end.
  if (rms < C::targetRms) {
    const float gain = C::targetRms / rms;
    for (float& s : audio) s *= gain;
  }

  const auto mel = LuxTtsMelExtractor().extract(audio);
  const int64_t P = static_cast<int64_t>(mel.size());
  if (P == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

  const int64_t N = static_cast<int64_t>(promptTokenIds.size() + textTokenIds.size());
  // One of the maxTokens places is kept for the pad slot, so N itself may reach maxTokens - 1 at
  // most.
  if (N > C::maxTokens - 1)
    throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(N) + " + pad slot > " +
                                    std::to_string(C::maxTokens));
  // The encoder input is int32, so the range is checked here, before the narrowing casts below.
  for (auto ids : {&promptTokenIds, &textTokenIds})
    for (int64_t id : *ids)
      if (id < INT32_MIN || id > INT32_MAX)
        throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit a 32-bit integer");

  const int64_t F = LuxTtsSolver::featuresLength(P, static_cast<int64_t>(promptTokenIds.size()),
                                                 static_cast<int64_t>(textTokenIds.size()), speed);
  // Also catches an estimate that saturated at INT64_MAX, before F is used to size a buffer.
  if (F > C::maxFrames)
    throw LuxTtsError::inputTooLong("features length " + std::to_string(F) + " > " + std::to_string(C::maxFrames) +
                                    " frames " + "(shorter text or shorter prompt required)");
  const int64_t G = F - P;
  // The output holds (G - 1) hops, so a single new frame would give no samples.
  if (G < 2)
    throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(G) + " generated frames — text too short");
  int bucket = 0;
  // Takes the first bucket that fits. That is the smallest one only while the list is ascending,
  // which the use of back() as the largest also relies on.
  for (int b : C::vocoderBuckets)
    if (b >= G) {
      bucket = b;
      break;
    }
  if (bucket == 0)
    throw LuxTtsError::inputTooLong("generated frames " + std::to_string(G) +
                                    " exceed the largest vocoder bucket " + "(" +
                                    std::to_string(C::vocoderBuckets.back()) + ")");

  const auto textEncoder = store_->textEncoder();
  const auto fmDecoder = store_->fmDecoder();
  constexpr int64_t D = C::featDim;

  // Text encoding: the N tokens and the pad slot.
  auto tokens = makeEmptyArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
  auto tokenMask = makeEmptyArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
  {
    int32_t* t = tokens->data<int32_t>();
    int64_t i = 0;
    for (int64_t id : promptTokenIds) t[i++] = static_cast<int32_t>(id);
    for (int64_t id : textTokenIds) t[i++] = static_cast<int32_t>(id);
    float* m = tokenMask->data<float>();
    // 1 marks padding. The pad slot at index N is masked too, although its embedding is read back
    // below.
    for (int64_t j = N; j < C::maxTokens; ++j) m[j] = 1.0f;
  }
  auto encoded = predictStage("TextEncoder", *textEncoder,
                              {{"tokens", ml::MLFeatureValue::multiArray(tokens)},
                               {"padding_mask", ml::MLFeatureValue::multiArray(tokenMask)}});
  // The extra row is the pad slot's embedding, used by the frames left over when F is not a
  // multiple of N.
  std::vector<float> embeddings(static_cast<size_t>((N + 1) * D));
  copyRows(*stageOutput(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings.data(), N + 1, D,
           "TextEncoder");

  // Conditions: each frame its token's embedding, the prompt's frames its mel.
  const auto map = LuxTtsSolver::tokensIndex(N, F);
  const std::vector<int64_t> frameShape{1, C::maxFrames, D};
  // These arrays are allocated once and reused for each decoder step; only x and t are rewritten
  // inside the loop.
  auto x = makeEmptyArray(frameShape, MLMultiArrayDataType::float32);
  auto textCondition = makeEmptyArray(frameShape, MLMultiArrayDataType::float32);
  auto speechCondition = makeEmptyArray(frameShape, MLMultiArrayDataType::float32);
  auto frameMask = makeEmptyArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
  auto t = makeEmptyArray({1}, MLMultiArrayDataType::float32);
  auto guidance = makeEmptyArray({1}, MLMultiArrayDataType::float32);
  {
    float* tc = textCondition->data<float>();
    for (int64_t f = 0; f < F; ++f)
      std::copy_n(embeddings.data() + map[static_cast<size_t>(f)] * D, D, tc + f * D);
    float* sc = speechCondition->data<float>();
    // Just the first P frames get speech features; the rows of the frames to be generated are not
    // written.
    for (int64_t f = 0; f < P; ++f)
      for (int64_t b = 0; b < D; ++b) sc[f * D + b] = mel[static_cast<size_t>(f)][static_cast<size_t>(b)] * C::featScale;
    float* fm = frameMask->data<float>();
    for (int64_t f = F; f < C::maxFrames; ++f) fm[f] = 1.0f;
    guidance->data<float>()[0] = C::guidanceScale;
  }

  // Flow: four anchored Euler steps from seeded noise.
  std::vector<float> state = LuxTtsSolver::gaussianNoise(static_cast<size_t>(F * D), seed);
  std::vector<float> v(state.size());
  const auto times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
  // j names the time being stepped to, so the decoder is evaluated at times[j - 1] and never at
  // the final time.
  for (int j = 1; j <= C::numSteps; ++j) {
    const float tCur = static_cast<float>(times[static_cast<size_t>(j - 1)]);
    const float tNext = static_cast<float>(times[static_cast<size_t>(j)]);
    t->data<float>()[0] = tCur;
    // The packed F × D state fits straight into the first F rows of x because both have rows of D
    // values.
    std::copy(state.begin(), state.end(), x->data<float>());
    const std::string stage = "FmDecoder step " + std::to_string(j - 1);
    auto out = predictStage(stage, *fmDecoder,
                            {{"t", ml::MLFeatureValue::multiArray(t)},
                             {"x", ml::MLFeatureValue::multiArray(x)},
                             {"text_condition", ml::MLFeatureValue::multiArray(textCondition)},
                             {"speech_condition", ml::MLFeatureValue::multiArray(speechCondition)},
                             {"guidance_scale", ml::MLFeatureValue::multiArray(guidance)},
                             {"padding_mask", ml::MLFeatureValue::multiArray(frameMask)}});
    copyRows(*stageOutput(*out, "v", stage, "no v output"), v.data(), F, D, stage);
    // The last step goes straight to the predicted endpoint instead of blending with tNext.
    LuxTtsSolver::anchorEulerStep(state.data(), v.data(), state.size(), tCur, tNext, j == C::numSteps);
  }

  // Vocoder: the new frames only, bin-major, padded with the log floor.
  auto melInput = makeEmptyArray({1, D, bucket}, MLMultiArrayDataType::float32);
  {
    float* m = melInput->data<float>();
    const float floorLog = -16.11809539794922f;
    // Transposes from frame-major to bin-major and skips the prompt. With P = 469 and F = 821, G
    // is 352 and column 0 comes from state row 469.
    for (int64_t b = 0; b < D; ++b)
      for (int64_t j = 0; j < bucket; ++j)
        m[b * bucket + j] = j < G ? 10.0f * state[static_cast<size_t>((P + j) * D + b)] : floorLog;
  }
  const auto vocoder = store_->vocoder(bucket);
  const std::string stage = "Vocoder" + std::to_string(bucket);
  auto vocoded = predictStage(stage, *vocoder, {{"mel", ml::MLFeatureValue::multiArray(melInput)}});
  const auto audioOut = stageOutput(*vocoded, "audio", stage, "no audio output");
  const int64_t L = audioOut->shape().empty() ? audioOut->count() : audioOut->shape().back();
  // Cuts off the audio made from the padded frames: 352 new frames keep at most 351 hops, or fewer
  // samples if the model returned less.
  const int64_t S = std::min<int64_t>(L, (G - 1) * C::hop48k);
  LuxTtsSynthesisResult result;
  result.samples.resize(static_cast<size_t>(S));
  copyRows(*audioOut, result.samples.data(), 1, S, stage);

  // Clamping comes before the gain is undone. That gain is below 1, so the samples stay within ±1
  // afterwards.
  for (float& s : result.samples) s = std::clamp(s, -1.0f, 1.0f);
  if (rms < C::targetRms) {
    const float gain = rms / C::targetRms;
    for (float& s : result.samples) s *= gain;
  }
  logger_.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(G) + " frames " +
               "(bucket " + std::to_string(bucket) + "), " + std::to_string(S) + " samples @48kHz");
  result.sampleRate = C::outputSampleRate;
  result.promptFrames = static_cast<int>(P);
  result.generatedFrames = static_cast<int>(G);
  result.featuresLength = static_cast<int>(F);
  return result;
}

}  // namespace voxlet::tts
