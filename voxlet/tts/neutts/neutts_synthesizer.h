// NeuTtsSynthesizer: one text, one built-in speaker and one emotion to 24 kHz
// mono speech with the three NeuTts models.
//
// The prompt (NeuTtsPrompt) goes through the prefill model once, in a window
// of 768 ids; its key/value caches are converted to half precision into a
// fresh state of the stateful decode model, which then takes one token per
// step. Tokens are drawn by top-k sampling with temperature from a
// SplitMix64 generator seeded with the call's seed, so one seed always gives
// the same speech on the same models. The end token is held back for the
// first 50 tokens; generation stops at the end token or at cache position
// 2047. The speech codes among the tokens go to the NeuCodec decoder (at most
// 2000 per call).
//
// Model contracts (names, element types and shapes):
//  prefill  in  "input_ids" int32 [1, 768] (prompt, then zeros), "input_len" int32 [1]
//           out "logits_last" (one logit per vocabulary id), "kv_k", "kv_v"
//               (28 layer blocks of 4 × 2048 × 128 values each)
//  decode   in  "input_ids" int32 [1, 1], "cur_len" int32 [1]; state "kv_k_<l>",
//               "kv_v_<l>" float16, 1,048,576 values each; out "logits"
//  codec    in  "codes" int32 [1, N], 1 ≤ N ≤ 2000; out "audio" (24 kHz samples)
// Float outputs may be float16 or float32.
//
// A synthesizer holds only the loaded models; each call has its own state,
// arrays and generator, so calls on several threads never meet. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/neutts/neutts_models.h"
#include "voxlet/tts/shared/split_mix64.h"

namespace voxlet::tts {

class NeuTtsSynthesizer {
 public:
  class SynthesisError : public std::runtime_error {
   public:
    enum class Kind { missingOutput, noSpeechGenerated, invalidArgument, invalidOutput };
    // "Model output '<name>' missing or has unexpected type".
    static SynthesisError missingOutput(const std::string& name);
    // "The language model produced no speech tokens".
    static SynthesisError noSpeechGenerated();
    // A sampling argument no rule can serve (top-k below 1, a temperature
    // that is not a finite number).
    static SynthesisError invalidArgument(const std::string& detail);
    // An output of the right type whose values cannot be speech: NaN samples,
    // a cache of the wrong size, logits without one usable value.
    static SynthesisError invalidOutput(const std::string& name, const std::string& detail);
    Kind kind() const { return kind_; }

   private:
    SynthesisError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
  };

  struct Result {
    std::vector<float> samples;       // 24 kHz
    int codeCount = 0;                // speech codes among the tokens, before the codec's limit
    double prefillSeconds = 0;
    double decodeSeconds = 0;         // sampling and decoding of every token
    int generatedTokenCount = 0;      // the end token included when it was sampled
    double codecSeconds = 0;
  };

  explicit NeuTtsSynthesizer(NeuTtsModels models) : models_(std::move(models)) {}

  // Throws NeuTtsPrompt::PromptError (speaker, emotion, prompt length, special
  // tokens), SynthesisError, the reference file's read and JSON errors and
  // the model runtime's prediction errors. Nothing is left behind on failure.
  Result synthesize(const std::string& text, const std::string& speaker, const std::string& emotion,
                    float temperature, int topK, uint64_t seed) const;

  // Top-k sampling with temperature. The first k logits above −∞ (in index
  // order, `excluding` skipped, NaN never) fill k unsorted slots; a later
  // logit strictly above the smallest slot replaces the first slot holding
  // it. Weights are exp((v − max) / T) with T at least 1e-6; one draw u of
  // the generator picks the first slot whose cumulative weight reaches u.
  // Every call that draws advances the generator once. k below 1 counts as
  // 1. Returns −1, without drawing, when no logit could be a candidate.
  static int64_t sampleTopK(std::span<const float> logits, int k, float temperature,
                            std::optional<int64_t> excluding, SplitMix64& rng);
  // The same over half-precision logits, widened exactly: the result equals
  // that of the converted values, without converting them all first.
  static int64_t sampleTopK(std::span<const ml::Float16> logits, int k, float temperature,
                            std::optional<int64_t> excluding, SplitMix64& rng);
  // The draw as a uniform number: the top 53 bits as a double in [0, 1),
  // rounded to single precision.
  static float uniform(SplitMix64& rng);

  // Writes the prefill caches, layer by layer, into the decode state as half
  // precision. Throws invalidOutput for caches or state buffers of another
  // size, type or layout; a state buffer the model does not declare is skipped.
  static void seedState(ml::MLState& state, const ml::MLMultiArray& kvK, const ml::MLMultiArray& kvV);
  // A float16 or float32 array's values in row-major order; missingOutput
  // ("unexpected dataType <CoreML raw value>") for any other type.
  static std::vector<float> floatBuffer(const ml::MLMultiArray& array);
  static void floatBuffer(const ml::MLMultiArray& array, std::vector<float>& into);
  // The samples of the first 2000 codes; invalidOutput when the codec gives
  // no samples or any that is not finite.
  std::vector<float> decodeCodes(const std::vector<int>& codes) const;

  const NeuTtsModels& models() const { return models_; }

 private:
  NeuTtsModels models_;
};

}  // namespace voxlet::tts
