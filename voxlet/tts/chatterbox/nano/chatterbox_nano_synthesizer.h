// ChatterboxNanoSynthesizer: one English text to one 24 kHz waveform with a
// loaded Nano model set. Punctuation normalisation and BPE tokens; one
// prefill of the T3 Nano model over the voice conditioning, the text and the
// start-of-speech token; a decode loop on the stateful model (its key/value
// state seeded from the prefill) with the seeded Nano sampler until the stop
// token, the step limit or the capacity's budget; three silence tokens; then
// the flow and vocoder stages.
//
// The same text, settings, seed and models give the same random draws.
// Errors are ChatterboxError: textTooLong, generationTooLong, and
// processingFailed for missing, short or non-finite model outputs and for a
// run without speech tokens; the models' own errors pass through. Each call
// owns its state, so calls may run at once on one model set. Blocking.
#pragma once

#include <string>

#include "voxlet/tts/chatterbox/chatterbox_synthesis_support.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_models.h"

namespace voxlet::tts {

struct ChatterboxNanoSynthesizer {
  using Result = ChatterboxSynthesisResult;
  ChatterboxNanoModels models;

  Result synthesize(const std::string& text, float temperature, int topK, float topP, float repetitionPenalty,
                    uint64_t seed) const;
};

}  // namespace voxlet::tts
