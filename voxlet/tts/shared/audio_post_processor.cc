/*
 * Runs recursive filters over a buffer, overwriting each sample once its input value is held in
 * local state. That state starts afresh in every call, so filtering a signal block by block
 * differs from filtering it whole. Buffers below a filter's minimum length pass through unchanged.
 * The chain removes rumble first, then applies the optional shelf and the optional smoothing.
 */
#include "voxlet/tts/shared/audio_post_processor.h"

#include <cmath>

namespace voxlet::tts {
namespace {

constexpr float kTwoPi = 6.283185f;

void runShelf(std::vector<float>& samples, const AudioPostProcessor::ShelfCoefficients& c) {
  // Two delayed sums carry the whole history; zeros mean silence before the first sample.
  float z1 = 0, z2 = 0;
  for (float& x : samples) {
    float in = x;
    float y = c.b0 * in + z1;
    z1 = c.b1 * in - c.a1 * y + z2;
    z2 = c.b2 * in - c.a2 * y;
    x = y;
  }
}

}  // namespace

void AudioPostProcessor::removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  float rc = 1.0f / (cutoffHz * kTwoPi);
  float dt = 1.0f / sampleRate;
  float alpha = rc / (rc + dt);
  // Sample 0 is kept as it is, yet the output history starts at 0, so a constant 0.25 becomes
  // 0.25, 0, 0.
  float previousInput = samples[0], previousOutput = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    float x = samples[i];
    float y = alpha * (previousOutput + x - previousInput);
    samples[i] = y;
    previousInput = x;
    previousOutput = y;
  }
}

void AudioPostProcessor::smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  float rc = 1.0f / (cutoffHz * kTwoPi);
  float dt = 1.0f / sampleRate;
  float alpha = dt / (dt + rc);
  // Starting from the first sample instead of 0 avoids a fade-in: a constant signal stays
  // constant.
  float previous = samples[0];
  for (size_t i = 1; i < samples.size(); ++i) {
    previous = (1 - alpha) * previous + alpha * samples[i];
    samples[i] = previous;
  }
}

AudioPostProcessor::ShelfCoefficients AudioPostProcessor::highShelf(float w, float reductionDb) {
  // Dividing by 40 gives the square root of the amplitude gain: -3 dB makes a about 0.841, and its
  // square, 0.708, is the gain at the top.
  float a = std::pow(10.0f, reductionDb / 40.0f);
  float c = std::cos(w), s = std::sin(w);
  float k = 2.0f * std::sqrt(a) * s / 1.414f;
  float b0 = a * ((a + 1) + (a - 1) * c + k);
  float b1 = -2 * a * ((a - 1) + (a + 1) * c);
  float b2 = a * ((a + 1) + (a - 1) * c - k);
  float a0 = (a + 1) - (a - 1) * c + k;
  float a1 = 2 * ((a - 1) - (a + 1) * c);
  float a2 = (a + 1) - (a - 1) * c - k;
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void AudioPostProcessor::deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
  if (samples.size() < 3) return;
  runShelf(samples, highShelf(cutoffHz * kTwoPi / sampleRate, reductionDb));
}

void AudioPostProcessor::applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
  removeRumble(samples, sampleRate, 80);
  // 37699.11 is 6000 times kTwoPi. NaN fails the comparison and skips the shelf; the size check
  // repeats deEss's, which this call bypasses.
  if (deEssAmount < 0 && samples.size() >= 3) runShelf(samples, highShelf(37699.11f / sampleRate, deEssAmount));
  if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000);
}

}  // namespace voxlet::tts
