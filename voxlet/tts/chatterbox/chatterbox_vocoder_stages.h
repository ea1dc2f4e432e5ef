// The audio back end shared by both Chatterbox engines: the flow model turns
// the voice's prompt tokens followed by the new speech tokens into an 80-band
// mel spectrogram, and the HiFT vocoder turns the new part of it into 24 kHz
// samples, which are then silenced for the first 20 ms and faded in over the
// next 20 ms. Inputs have fixed shapes (a token bucket, a mel-frame bucket of
// twice that, 480 samples per frame); the noise of both stages continues the
// synthesis's SplitMix64, so a seed fixes the output.
//
// Model outputs are checked before use: a flow "mel" with fewer than
// 80 × the mel bucket values, a vocoder "audio" that holds a NaN or an
// infinity, are ChatterboxError::processingFailed rather than reads past an
// array or silent garbage. Blocking; the models' own errors pass through.
#pragma once

#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/chatterbox/chatterbox_sampling.h"
#include "voxlet/tts/chatterbox/chatterbox_tables.h"

namespace voxlet::tts {

struct ChatterboxVocoderStages {
  static constexpr int kMelBands = 80;
  static constexpr int kEmbeddingSize = 192;

  // The flow model's "mel" read as floats (band-major, melBucket frames a band).
  static std::vector<float> runFlow(const ml::MLModel& flow, const ChatterboxVoice& voice,
                                    const std::vector<int>& speechTokens, int tokenBucket, int melBucket,
                                    SplitMix64& rng);
  // Samples of the melFrames frames after the prompt's, trimmed and faded.
  static std::vector<float> runVocoder(const ml::MLModel& vocoder, const std::vector<float>& mel, int promptFrames,
                                       int melFrames, int melBucket, int harmonics, int samplesPerFrame,
                                       SplitMix64& rng);
  // Cut to melFrames × samplesPerFrame, zero the first 480 samples, fade in the next 480.
  static void trimAndFade(std::vector<float>& samples, size_t keep);
};

}  // namespace voxlet::tts
