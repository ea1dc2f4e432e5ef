// The seeded randomness and the token samplers of the Chatterbox engines.
//
// One SplitMix64 generator (tts/shared), seeded with the caller's seed as it
// is (0 included), serves a whole synthesis (sampling, flow
// noise, vocoder noise), so a seed reproduces the output.
//
// The two samplers differ on purpose: the multilingual one applies repetition
// penalty, temperature, softmax, min-p and top-p; Nano's applies temperature,
// top-k, top-p and then the repetition penalty. Both make exactly one draw per
// call and always return an index of the logits (0 when the row is empty or
// has no usable weight), so a bad setting can never end in an empty choice:
//  - multilingual: a temperature at or below 1e-6 counts as 1e-6; one that is
//    NaN or infinite counts as 1 (no scaling);
//  - Nano: a temperature at or below 0, NaN or infinite leaves the logits
//    unscaled; top-k below 1 or not below the row's width is off;
//  - both: a repetition penalty that is not a finite number above 0 is off
//    (a penalty of 0 would divide by zero).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "voxlet/tts/shared/split_mix64.h"

namespace voxlet::tts {

struct ChatterboxSampling {
  // The multilingual sampler (penalty, temperature, softmax, min-p, top-p, draw).
  static int sampleMultilingual(std::vector<float>& logits, const std::vector<int>& generated, float temperature,
                                float repetitionPenalty, float minP, float topP, SplitMix64& rng);
  // The Nano sampler (temperature, top-k, top-p, penalty, draw).
  static int sampleNano(std::vector<float>& logits, const std::vector<int>& generated, float temperature, int topK,
                        float topP, float repetitionPenalty, SplitMix64& rng);
};

}  // namespace voxlet::tts
