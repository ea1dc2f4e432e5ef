// AudioPostProcessor: filters that clean up synthesized speech in place: a
// first-order high-pass against rumble, a high-shelf cut against harsh
// sibilants, a first-order low-pass that smooths the top of the spectrum, and
// the chain of the three with fixed corners. Single precision throughout; no
// state between calls; no allocation.
#pragma once

#include <vector>

namespace voxlet::tts {

struct AudioPostProcessor {
  static void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
  static void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);
  // A high shelf above cutoffHz with gain reductionDb (negative cuts).
  static void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
  // 80 Hz high-pass; a 6 kHz shelf of deEssAmount dB when it is below zero;
  // a 10 kHz low-pass when smoothing.
  static void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);

  struct ShelfCoefficients {
    float b0, b1, b2, a1, a2;  // normalized by a0
  };
  // w is the corner's angular frequency per sample.
  static ShelfCoefficients highShelf(float w, float reductionDb);
};

}  // namespace voxlet::tts
