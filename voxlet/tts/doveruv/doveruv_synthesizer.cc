/*
 * Turns token ids into audio in two model passes with plain arithmetic between them. synthesize()
 * pads the ids to the encoder's fixed length, converts the predicted log-durations into whole
 * frames, and spreads each token's statistics over its frames to fill the decoder input. The frame
 * total has to be settled first, because it picks the decoder bucket and with it the width of that
 * input. DoveruvNoise supplies the random part and is created anew in each synthesize() call, so
 * the seed alone decides the draws.
 */
#include "voxlet/tts/doveruv/doveruv_synthesizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/doveruv/doveruv_model_store.h"
#include "voxlet/tts/shared/split_mix64.h"

namespace voxlet::tts {
namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

// The copy is not bounds-checked, so the dimensions in shape must multiply to at least
// values.size().
ml::MLFeatureValue int32Feature(const std::vector<int32_t>& values, std::vector<int64_t> shape) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), a->data<int32_t>());
  return ml::MLFeatureValue::multiArray(a);
}

ml::MLFeatureValue floatArray(const std::vector<float>& values, std::vector<int64_t> shape) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::float32);
  std::copy(values.begin(), values.end(), a->data<float>());
  return ml::MLFeatureValue::multiArray(a);
}

// Rethrows a model's failure as a DoveruvError. Store lookups are made outside this helper, so the
// store's own errors pass through unchanged.
std::shared_ptr<ml::MLFeatureProvider> predictModel(const ml::MLModel& model,
                                                    std::map<std::string, ml::MLFeatureValue> inputs) {
  try {
    return model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
  } catch (const std::exception& e) {
    throw DoveruvError::predictionFailed(e.what());
  }
}

}  // namespace

DoveruvNoise::DoveruvNoise(uint64_t seed) : state_(seed == 0 ? kGolden : seed) {}

uint64_t DoveruvNoise::next() {
  SplitMix64 rng(state_);
  const uint64_t draw = rng.next();
  state_ = rng.state;
  return draw;
}

// The shift leaves 24 bits, 0 to 16777215, and adding 1 gives 1 to 16777216, all exact in a float.
// Zero is kept out because normal() takes the logarithm.
float DoveruvNoise::uniform() { return static_cast<float>((next() >> 40) + 1) * 0x1p-24f; }

float DoveruvNoise::normal() {
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  // The draw order is part of the seeded sequence: the first draw sets the radius, the second the
  // angle. The sine half waits for the next call, so two calls cost two draws.
  float u1 = uniform();
  float u2 = uniform();
  float rho = std::sqrt(-2.0f * std::log(u1));
  float theta = u2 * std::bit_cast<float>(0x40C90FDAu);
  spare_ = rho * std::sin(theta);
  hasSpare_ = true;
  return rho * std::cos(theta);
}

std::vector<float> DoveruvSynthesizer::floats(const ml::MLFeatureProvider& provider, const std::string& name) {
  auto value = provider.featureValue(name);
  if (!value || !value->multiArrayValue()) throw DoveruvError::predictionFailed("missing output '" + name + "'");
  const auto& array = *value->multiArrayValue();
  switch (array.dataType()) {
    case ml::MLMultiArrayDataType::float32:
    case ml::MLMultiArrayDataType::float16:
    case ml::MLMultiArrayDataType::float64:
      return array.toFloats();
    default:
      throw DoveruvError::predictionFailed("unsupported dtype for '" + name + "'");
  }
}

void DoveruvSynthesizer::edgeFade(std::vector<float>& samples) {
  const size_t n = samples.size();
  if (n < 2) return;
  // Halving n keeps the two ramps from overlapping: 3 samples give a fade of 1, which zeroes both
  // ends and leaves the middle alone.
  const size_t fade = std::min<size_t>(n / 2, 120);
  for (size_t i = 0; i < fade; ++i) {
    float g = static_cast<float>(i) / static_cast<float>(fade);
    samples[i] *= g;
    samples[n - 1 - i] *= g;
  }
}

std::vector<float> DoveruvSynthesizer::synthesize(const std::vector<int32_t>& tokens, float noiseScale, float speed,
                                                  uint64_t noiseSeed) const {
  constexpr int64_t L = DoveruvConstants::encoderTokens;
  const int64_t n = static_cast<int64_t>(tokens.size());
  // Must precede the copy loop, which would write past the L-element buffers for a longer input.
  if (n == 0 || n > L)
    throw DoveruvError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                              std::to_string(L) + ")");
  if (!std::isfinite(speed) || speed == 0.0f)
    throw DoveruvError::inputProcessingFailed("speed must be a finite non-zero number");
  std::vector<int32_t> padded(L, 0);
  std::vector<float> mask(L, 0.0f);
  for (int64_t j = 0; j < n; ++j) {
    padded[static_cast<size_t>(j)] = tokens[static_cast<size_t>(j)];
    mask[static_cast<size_t>(j)] = 1.0f;
  }
  if (!store) throw DoveruvError::notInitialized();
  auto encoder = store->encoder();
  auto encoded =
      predictModel(*encoder, {{"tokens", int32Feature(padded, {1, L})}, {"x_mask", floatArray(mask, {1, 1, L})}});
  const std::vector<float> mP = floats(*encoded, "m_p");
  const std::vector<float> logsP = floats(*encoded, "logs_p");
  const std::vector<float> logw = floats(*encoded, "logw");
  const int64_t C = DoveruvConstants::interChannels(variant);
  // The statistics are checked against the full C x L grid because they are indexed with stride L;
  // of logw only the first n values are read.
  if (static_cast<int64_t>(mP.size()) < C * L || static_cast<int64_t>(logsP.size()) < C * L ||
      static_cast<int64_t>(logw.size()) < n)
    throw DoveruvError::predictionFailed("encoder outputs are smaller than " + std::to_string(C) + " x " +
                                         std::to_string(L));

  const float r = 1.0f / speed;
  std::vector<int64_t> durations(static_cast<size_t>(n));
  int64_t total = 0;
  for (int64_t j = 0; j < n; ++j) {
    // Log 3 at speed 2 gives 3 / 2 = 1.5, rounded up to 2 frames. A negative speed makes the
    // product zero or less, so every duration becomes 0 and the total is rejected below.
    float scaled = std::ceil(r * std::exp(logw[static_cast<size_t>(j)]));
    // NaN would fail both comparisons in the conversion below and reach the integer cast, which is
    // undefined for it.
    if (std::isnan(scaled)) throw DoveruvError::inputProcessingFailed("predicted duration is not a number");
    // Beyond the largest bucket the exact count no longer matters, only that it overflows.
    int64_t d = scaled <= 0 ? 0 : scaled > 1e9f ? int64_t(1e9) : static_cast<int64_t>(scaled);
    durations[static_cast<size_t>(j)] = d;
    total += d;
  }
  if (total < 1) throw DoveruvError::inputProcessingFailed("predicted zero total duration");
  if (total > DoveruvConstants::maxFrames) throw DoveruvError::durationOverflow(total, DoveruvConstants::maxFrames);

  // The mask fill and the latent loop write total frames into rows of B, so the bucket must be at
  // least total.
  auto [decoder, bucket] = store->synthesizer(total);
  const int64_t B = bucket;
  std::vector<float> z(static_cast<size_t>(C * B), 0.0f);
  std::vector<float> yMask(static_cast<size_t>(B), 0.0f);
  std::fill(yMask.begin(), yMask.begin() + total, 1.0f);
  DoveruvNoise noise(noiseSeed);
  int64_t t = 0;
  // t runs on across tokens: durations 2, 3 and 4 put the second token on frames 2 to 4. Noise is
  // drawn channel by channel within a frame, so reordering these loops would change the samples a
  // seed gives.
  for (int64_t j = 0; j < n; ++j) {
    for (int64_t f = 0; f < durations[static_cast<size_t>(j)]; ++f, ++t) {
      for (int64_t k = 0; k < C; ++k) {
        float eps = noise.normal();
        size_t stat = static_cast<size_t>(k * L + j);
        z[static_cast<size_t>(k * B + t)] = mP[stat] + noiseScale * (eps * std::exp(logsP[stat]));
      }
    }
  }

  auto decoded = predictModel(*decoder, {{"z_p", floatArray(z, {1, C, B})}, {"y_mask", floatArray(yMask, {1, 1, B})}});
  std::vector<float> audio = floats(*decoded, "audio");
  // Trimming comes before the fade so that the closing ramp ends on the last real sample.
  const size_t length = static_cast<size_t>(total * DoveruvConstants::hopLength);
  if (audio.size() > length) audio.resize(length);
  edgeFade(audio);
  for (float& s : audio) s = std::clamp(s, -1.0f, 1.0f);
  return audio;
}

}  // namespace voxlet::tts
