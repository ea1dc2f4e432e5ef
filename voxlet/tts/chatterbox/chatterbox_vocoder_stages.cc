/*
 * Packs a voice and speech tokens into fixed-shape arrays, runs the two models and returns their
 * results as flat float vectors. runFlow comes first; its mel still holds the prompt's frames, and
 * runVocoder skips them by the promptFrames it is given before trimAndFade finishes the audio. No
 * state is kept between calls except the caller's random generator, which both stages advance, so
 * the order of the calls and of the draws inside them decides the noise.
 */
#include "voxlet/tts/chatterbox/chatterbox_vocoder_stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"
#include "voxlet/tts/chatterbox/chatterbox_ml_support.h"
#include "voxlet/tts/chatterbox/chatterbox_synthesis_support.h"

namespace voxlet::tts {
namespace {

using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

constexpr float kVocoderPi = 3.1415925f;
// Length in samples of both the silent start and the ramp after it. The 479 in trimAndFade is this
// value less one, so the two must change together.
constexpr int kFade = 480;

using chatterbox_support::int32Scalar;

// Turns an absent output into processingFailed with the caller's text, so a model with different
// output names fails here and not later on a null array.
std::vector<float> readOutput(const ml::MLFeatureProvider& out, const std::string& name, const std::string& missing) {
  const auto array = chatterbox_support::outputArray(out, name);
  if (!array) throw ChatterboxError::processingFailed(missing);
  return ChatterboxMLSupport::floatBuffer(*array);
}

}  // namespace

std::vector<float> ChatterboxVocoderStages::runFlow(const ml::MLModel& flow, const ChatterboxVoice& voice,
                                                    const std::vector<int>& speechTokens, int tokenBucket,
                                                    int melBucket, SplitMix64& rng) {
  const int P = static_cast<int>(voice.promptTokens.size());
  // Tokens past the bucket are dropped from the end of the speech. With 250 prompt tokens, 300
  // speech tokens and a bucket of 500, T is 500 and the last 50 speech tokens are lost.
  const int T = std::min(P + static_cast<int>(speechTokens.size()), tokenBucket);
  auto tokens = MLMultiArray::make({1, tokenBucket}, MLMultiArrayDataType::int32);
  auto* t = tokens->data<int32_t>();
  for (int i = 0; i < T; ++i) t[i] = i < P ? voice.promptTokens[i] : static_cast<int32_t>(speechTokens[i - P]);

  auto promptFeat = MLMultiArray::make({1, melBucket, kMelBands}, MLMultiArrayDataType::float32);
  // Bounded by both the voice's data and the array, so the copy can overrun neither.
  const size_t featValues = std::min(voice.promptFeat.values.size(), static_cast<size_t>(melBucket) * kMelBands);
  if (featValues) std::memcpy(promptFeat->data<float>(), voice.promptFeat.values.data(), featValues * sizeof(float));

  auto embedding = MLMultiArray::make({1, kEmbeddingSize}, MLMultiArrayDataType::float32);
  std::memcpy(embedding->data<float>(), voice.embedding.data(),
              std::min<size_t>(voice.embedding.size(), kEmbeddingSize) * sizeof(float));

  auto z = MLMultiArray::make({1, kMelBands, melBucket}, MLMultiArrayDataType::float32);
  auto* zv = z->data<float>();
  // Each token stands for two mel frames: 200 tokens get noise in 400 frames, and the frames after
  // them take no draws.
  const int frames = std::min(2 * T, melBucket);
  // Noise is drawn band by band with melBucket as the row stride. Swapping the loops or filling
  // the whole bucket would change the output for a given seed, and also shift the draws left for
  // the vocoder.
  for (int band = 0; band < kMelBands; ++band) {
    for (int f = 0; f < frames; ++f) zv[band * melBucket + f] = rng.normal();
  }

  const ml::MLDictionaryFeatureProvider inputs({{"tokens", MLFeatureValue::multiArray(tokens)},
                                                {"token_len", MLFeatureValue::multiArray(int32Scalar(T))},
                                                {"prompt_len", MLFeatureValue::multiArray(int32Scalar(P))},
                                                {"prompt_feat", MLFeatureValue::multiArray(promptFeat)},
                                                {"embedding", MLFeatureValue::multiArray(embedding)},
                                                {"z", MLFeatureValue::multiArray(z)}});
  auto mel = readOutput(*flow.prediction(inputs), "mel", "flow output missing");
  const size_t want = static_cast<size_t>(kMelBands) * melBucket;
  // runVocoder reads this buffer by band offset and relies on its being full size, 80,000 values
  // for a bucket of 1,000.
  if (mel.size() < want) {
    throw ChatterboxError::processingFailed("flow output holds " + std::to_string(mel.size()) + " values, expected " +
                                            std::to_string(want));
  }
  return mel;
}

std::vector<float> ChatterboxVocoderStages::runVocoder(const ml::MLModel& vocoder, const std::vector<float>& mel,
                                                       int promptFrames, int melFrames, int melBucket, int harmonics,
                                                       int samplesPerFrame, SplitMix64& rng) {
  auto melIn = MLMultiArray::make({1, kMelBands, melBucket}, MLMultiArrayDataType::float32);
  auto* m = melIn->data<float>();
  // A bucket of 1,000 with 400 prompt frames leaves room for 600, so a request for 700 is cut to
  // 600. A prompt longer than the bucket gives a negative difference, which becomes 0.
  const int frames = std::clamp(std::min(melFrames, melBucket - promptFrames), 0, melBucket);
  for (int band = 0; band < kMelBands; ++band) {
    // Moves each band's row left by the prompt: with a bucket of 1,000 and 400 prompt frames, band
    // 2 is read from 2,400 and written at 2,000.
    const float* from = mel.data() + static_cast<size_t>(band) * melBucket + promptFrames;
    std::memcpy(m + static_cast<size_t>(band) * melBucket, from, static_cast<size_t>(frames) * sizeof(float));
  }
  auto phases = MLMultiArray::make({1, harmonics, 1}, MLMultiArrayDataType::float32);
  // Entry 0 takes no draw, so nine harmonics use eight phases before the noise begins. Starting at
  // 0 would shift all later noise.
  for (int h = 1; h < harmonics; ++h) phases->data<float>()[h] = rng.phase();
  // Covers the whole bucket whatever melFrames is, so the number of draws depends only on the
  // model's size: 480,000 per harmonic for 1,000 frames.
  const int64_t noiseLength = static_cast<int64_t>(melBucket) * samplesPerFrame;
  auto noise = MLMultiArray::make({1, harmonics, noiseLength}, MLMultiArrayDataType::float32);
  auto* nv = noise->data<float>();
  for (int64_t i = 0, n = harmonics * noiseLength; i < n; ++i) nv[i] = rng.normal();

  const ml::MLDictionaryFeatureProvider inputs({{"mel", MLFeatureValue::multiArray(melIn)},
                                                {"phase_vec", MLFeatureValue::multiArray(phases)},
                                                {"noise", MLFeatureValue::multiArray(noise)}});
  auto audio = readOutput(*vocoder.prediction(inputs), "audio", "vocoder output missing");
  trimAndFade(audio, static_cast<size_t>(melFrames) * samplesPerFrame);
  // Checked after trimming, so a bad value in the discarded tail does not fail the synthesis. One
  // inside the ramp still does, since NaN times a gain stays NaN.
  if (!chatterbox_ops::allFinite(audio.data(), audio.size())) {
    throw ChatterboxError::processingFailed("vocoder output holds non-finite samples");
  }
  return audio;
}

// Works on any length: a buffer shorter than keep is not extended, and one under 960 samples is
// silenced or faded only as far as it goes.
void ChatterboxVocoderStages::trimAndFade(std::vector<float>& samples, size_t keep) {
  if (samples.size() > keep) samples.resize(keep);
  const size_t n = samples.size();
  std::fill(samples.begin(), samples.begin() + std::min<size_t>(n, kFade), 0.0f);
  for (int k = 0; k < kFade; ++k) {
    const size_t i = kFade + static_cast<size_t>(k);
    if (i >= n) break;
    // Raised cosine: k = 0 gives cos(pi) and a gain of 0, k = 479 gives cos(0) and a gain of 1, so
    // the ramp joins both neighbours without a step.
    samples[i] *= (std::cos(static_cast<float>(k) * kVocoderPi / -479.0f + kVocoderPi) + 1.0f) * 0.5f;
  }
}

}  // namespace voxlet::tts
