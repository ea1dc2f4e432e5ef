// ChatterboxSynthesizer: one text in one supported language to 24 kHz speech
// in the loaded voice, with the multilingual model set. It tokenizes the text
// behind its language tag, builds two prompt streams on the CPU (conditional
// with the text, unconditional with positions alone), runs the T3 prefill
// once and then the stateful decoder token by token, steering every step with
// classifier-free guidance and the alignment analyzer, samples with the
// seeded multilingual sampler and hands the speech tokens to the flow and
// vocoder stages.
//
// The same text, language, settings, seed and models give the same output.
// Errors are ChatterboxError: unsupportedLanguage, textTooLong,
// generationTooLong, and processingFailed for missing, short or non-finite
// model outputs and for a run without speech tokens; the models' own errors
// pass through. Each call owns its state. Blocking.
#pragma once

#include <string>
#include <vector>

#include "voxlet/tts/chatterbox/chatterbox_models.h"
#include "voxlet/tts/chatterbox/chatterbox_sampling.h"
#include "voxlet/tts/chatterbox/chatterbox_synthesis_support.h"

namespace voxlet::tts {

struct ChatterboxSynthesizer {
  using Result = ChatterboxSynthesisResult;
  ChatterboxModels models;

  Result synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                    float repetitionPenalty, float minP, float topP, uint64_t seed) const;

  // guided[i] = c + w × (c − u) over the conditional row c and the
  // unconditional row u that follows it.
  static std::vector<float> guide(const std::vector<float>& logits, float cfgWeight);
  // The prefill's attention as two rows over the first L context positions,
  // each the mean of the three heads.
  static std::vector<std::vector<float>> prefillAlignRows(const std::vector<float>& attention, int contextLen);
  // The decoder's attention as one row over contextLen positions.
  static std::vector<float> decodeAlignRow(const std::vector<float>& attention, int contextLen);
};

}  // namespace voxlet::tts
