// Scripted StyleTTS2 models for tests, with the published bundle names,
// inputs and outputs. Each records what it was given in styleTTS2Plan():
//   text encoder   "t_en" [1, 4, N]: channel c of token j is id_j + c
//   BERT           "bert_dur" [1, T, 8] and "d_en" [1, 3, T]
//   ref encoder    "ref_s" [1, 256]: value i is 0.001 i + the mel's mean
//   sampler        "s_pred" [1, 256]: value i is 1 + noise_init[i mod 256]
//   duration       "d" [1, N, 2] and "logits" [1, N, 4]: every token lasts
//                  plan.frames frames
//   F0 source      "F0_pred" [1, 2F], "N_pred" [1, 2F], "har_source" [1, 1, 600F]
//   decoder pre    "x_pre" [1, 512, 2F]
//   upsampler      "waveform" [1, 600F]: sample k is asr-independent ref[0] + k
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/model_names.h"
#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts::testing {

// The first four fields are set by a test to steer the models; the rest are filled in as the
// models run. The models only ever append to ran, while the other records hold the latest call, so
// a test that checks the order of predictions has to start from a fresh plan.
struct StyleTTS2Plan {
  int frames = 2;            // per token
  // Changes the length of the waveform only; har_source keeps 600 samples per frame whatever this
  // says.
  int64_t waveformPerFrame = 600;
  // Leaves "d_en" out of BERT's answer, so that only "bert_dur" comes back.
  bool bertOneOutput = false;
  // Gives "d_en" the shape [3, T], without the batch dimension but with the same values.
  bool dEnRank2 = false;
  // Seen by the models.
  std::vector<std::string> ran;  // bundle of each prediction, in order
  std::vector<int32_t> tokens;
  // Doubles as an expectation: the sampler checks its embedding against this length, so BERT has
  // to run before it.
  int64_t bertT = 0;
  float attentionSum = 0;
  std::vector<float> noiseInit, noisesAux, refS, s, ref;
  int64_t melFrames = 0;
  std::vector<int64_t> enShape, asrShape;
  std::vector<float> en;
};
// A static local of an inline function is one object for the whole program, so the test and the
// model callbacks see the same plan. The accessor takes no lock; each model callback holds
// styleTTS2Mutex() while it uses the plan, and a test has to do the same if predictions may still
// be running.
inline StyleTTS2Plan& styleTTS2Plan() {
  static StyleTTS2Plan plan;
  return plan;
}
// Not recursive: code called from within a model callback must not lock it again.
inline std::mutex& styleTTS2Mutex() {
  static std::mutex m;
  return m;
}

namespace styletts2_detail {
using Out = std::map<std::string, ml::MLFeatureValue>;
inline ml::MLMultiArrayPtr in(const ml::MLFeatureProvider& p, const char* name) {
  auto v = p.featureValue(name);
  EXPECT_TRUE(v && v->multiArrayValue()) << name;
  return v->multiArrayValue();
}
inline ml::MLFeatureValue arr(std::vector<int64_t> shape, const std::vector<float>& v) {
  return voxlet::testing::floatArray(std::move(shape), v);
}
}  // namespace styletts2_detail

// One script serves the default bundle and the bucket bundles. It takes T from the tokens it is
// given, so it does not enforce a bucket's length; a test sees that through ran and bertT.
inline void writeStyleTTS2Bert(const std::filesystem::path& file, const std::string& bundle) {
  using namespace styletts2_detail;
  // The bundle name is captured by value because the callback runs after this function has
  // returned.
  writeScriptedModel(file, "styletts2-test-" + bundle, [bundle](const ml::MLFeatureProvider& p, ml::MLState*) {
    std::lock_guard lock(styleTTS2Mutex());
    auto& plan = styleTTS2Plan();
    plan.ran.push_back(bundle);
    auto tokens = in(p, "tokens");
    const int64_t T = tokens->shape()[1];
    plan.bertT = T;
    // The plan outlives a prediction, so the sum restarts here. With a mask of zeros and ones it
    // ends up as the number of attended tokens.
    plan.attentionSum = 0;
    for (float v : in(p, "attention_mask")->toFloats()) plan.attentionSum += v;
    Out out{{"bert_dur", arr({1, T, 8}, std::vector<float>(size_t(T * 8), 0.5f))}};
    if (!plan.bertOneOutput) {
      // Counting up makes each element traceable: channel c of token j holds c * T + j, so with T
      // = 64 channel 1 of token 2 is 66, and a transposed or shifted read shows at once.
      std::vector<float> dEn(size_t(3 * T));
      for (int64_t i = 0; i < 3 * T; ++i) dEn[size_t(i)] = float(i);
      out["d_en"] = plan.dEnRank2 ? arr({3, T}, dEn) : arr({1, 3, T}, dEn);
    }
    return out;
  });
}

// Like the BERT script, shared by the default and bucket bundles, which differ only in the name
// they add to ran.
inline void writeStyleTTS2Sampler(const std::filesystem::path& file, const std::string& bundle) {
  using namespace styletts2_detail;
  writeScriptedModel(file, "styletts2-test-" + bundle, [bundle](const ml::MLFeatureProvider& p, ml::MLState*) {
    std::lock_guard lock(styleTTS2Mutex());
    auto& plan = styleTTS2Plan();
    plan.ran.push_back(bundle);
    plan.noiseInit = in(p, "noise_init")->toFloats();
    plan.noisesAux = in(p, "noises_aux")->toFloats();
    // Ties the sampler to the BERT run before it: the embedding must have the shape of that run's
    // "bert_dur", so a mismatch between the two buckets fails here.
    EXPECT_EQ(in(p, "embedding")->shape(), (std::vector<int64_t>{1, plan.bertT, 8}));
    std::vector<float> s(256);
    // Reads the first 256 noise values, so noise_init must hold at least that many. A noise value
    // of 0.5 gives 1.5, which lets a test work out the style from the noise it supplied.
    for (size_t i = 0; i < 256; ++i) s[i] = 1.0f + plan.noiseInit[i];
    return Out{{"s_pred", arr({1, 256}, s)}};
  });
}

// The eight default bundles and the six bucket bundles, under `folder`.
inline void writeStyleTTS2Models(const std::filesystem::path& folder) {
  using namespace styletts2_detail;
  namespace names = ModelNames::StyleTTS2;
  writeScriptedModel(folder / names::textEncoderFile, "styletts2-test-text-encoder",
                     [](const ml::MLFeatureProvider& p, ml::MLState*) {
                       std::lock_guard lock(styleTTS2Mutex());
                       auto& plan = styleTTS2Plan();
                       plan.ran.push_back("text_encoder");
                       auto ids = in(p, "tokens");
                       const int64_t n = ids->shape()[1];
                       // The stated length must equal the token dimension, so this model expects
                       // ids without padding.
                       EXPECT_EQ(in(p, "input_lengths")->number(0), double(n));
                       // Only the latest call's ids are kept; without this, a second synthesis
                       // would append to the first.
                       plan.tokens.clear();
                       std::vector<float> t(size_t(4 * n));
                       for (int64_t j = 0; j < n; ++j) {
                         plan.tokens.push_back(int32_t(ids->number(j)));
                         // Channels are stored one after another, n values each. With n = 3, token
                         // 1 with id 7 puts 7, 8, 9 and 10 at indices 1, 4, 7 and 10.
                         for (int c = 0; c < 4; ++c) t[size_t(c * n + j)] = float(ids->number(j) + c);
                       }
                       return Out{{"t_en", arr({1, 4, n}, t)}};
                     });
  writeStyleTTS2Bert(folder / names::bertFile, "bert");
  writeScriptedModel(folder / names::refEncoderFile, "styletts2-test-ref-encoder",
                     [](const ml::MLFeatureProvider& p, ml::MLState*) {
                       std::lock_guard lock(styleTTS2Mutex());
                       auto& plan = styleTTS2Plan();
                       plan.ran.push_back("ref_encoder");
                       auto mel = in(p, "mel");
                       // The mel has four dimensions, with time last.
                       plan.melFrames = mel->shape()[3];
                       double mean = 0;
                       for (float v : mel->toFloats()) mean += v;
                       mean /= double(mel->count());
                       std::vector<float> s(256);
                       // The ramp identifies the position and the offset identifies the audio:
                       // with a mel mean of -4, value 100 is 0.1 - 4 = -3.9.
                       for (size_t i = 0; i < 256; ++i) s[i] = float(0.001 * double(i) + mean);
                       // Keeps the answer itself, so a test can compare it with the s and ref
                       // inputs that later models record.
                       plan.refS = s;
                       return Out{{"ref_s", arr({1, 256}, s)}};
                     });
  writeStyleTTS2Sampler(folder / names::fusedDiffusionSamplerFile, "sampler");
  writeScriptedModel(folder / names::durationPredictorFile, "styletts2-test-duration",
                     [](const ml::MLFeatureProvider& p, ml::MLState*) {
                       std::lock_guard lock(styleTTS2Mutex());
                       auto& plan = styleTTS2Plan();
                       plan.ran.push_back("duration_predictor");
                       plan.s = in(p, "s")->toFloats();
                       const int64_t n = in(p, "d_en")->shape()[2];
                       // The logits lie so far from zero that a sigmoid saturates to 0 or 1;
                       // summing it over a token's four bins then gives the number of bins raised
                       // below, 2 by default.
                       std::vector<float> d(size_t(n * 2)), logits(size_t(n * 4), -100.0f);
                       for (int64_t j = 0; j < n; ++j) {
                         // The pair (j, -j) marks each token, so after expansion to frames a test
                         // can tell which token a frame came from.
                         d[size_t(j * 2)] = float(j);
                         d[size_t(j * 2 + 1)] = float(-j);
                         // There are four bins, so a plan.frames above 4 has the same effect as 4.
                         for (int b = 0; b < plan.frames && b < 4; ++b) logits[size_t(j * 4 + b)] = 100.0f;
                       }
                       return Out{{"d", arr({1, n, 2}, d)}, {"logits", arr({1, n, 4}, logits)}};
                     });
  writeScriptedModel(folder / names::fusedF0nHarSourceFile, "styletts2-test-f0n",
                     [](const ml::MLFeatureProvider& p, ml::MLState*) {
                       std::lock_guard lock(styleTTS2Mutex());
                       auto& plan = styleTTS2Plan();
                       plan.ran.push_back("fused_f0n_har_source");
                       auto en = in(p, "en");
                       plan.enShape = en->shape();
                       plan.en = en->toFloats();
                       const int64_t F = en->shape()[2];
                       // Every length follows from the frame count F: 10 frames give 20 pitch
                       // values, 20 energy values and 6000 source samples. The constants 1, 2 and
                       // 3 differ so that swapped outputs can be told apart.
                       return Out{{"F0_pred", arr({1, 2 * F}, std::vector<float>(size_t(2 * F), 1.0f))},
                                  {"N_pred", arr({1, 2 * F}, std::vector<float>(size_t(2 * F), 2.0f))},
                                  {"har_source", arr({1, 1, 600 * F}, std::vector<float>(size_t(600 * F), 3.0f))}};
                     });
  writeScriptedModel(folder / names::decoderPreFile, "styletts2-test-decoder-pre",
                     [](const ml::MLFeatureProvider& p, ml::MLState*) {
                       std::lock_guard lock(styleTTS2Mutex());
                       auto& plan = styleTTS2Plan();
                       plan.ran.push_back("decoder_pre");
                       auto asr = in(p, "asr");
                       plan.asrShape = asr->shape();
                       plan.ref = in(p, "ref")->toFloats();
                       // Pitch runs at two values per frame of asr, the rate at which the F0 model
                       // answers.
                       EXPECT_EQ(in(p, "f0_pred")->count(), 2 * asr->shape()[2]);
                       const int64_t F = asr->shape()[2];
                       // 512 channels of 2F values each make 1024 F in all.
                       return Out{{"x_pre", arr({1, 512, 2 * F}, std::vector<float>(size_t(1024 * F), 0.25f))}};
                     });
  writeScriptedModel(folder / names::decoderUpsampleFile, "styletts2-test-upsample",
                     [](const ml::MLFeatureProvider& p, ml::MLState*) {
                       std::lock_guard lock(styleTTS2Mutex());
                       auto& plan = styleTTS2Plan();
                       plan.ran.push_back("decoder_upsample");
                       // x_pre has two steps per frame, so halving its length recovers F for the
                       // source check and the waveform length.
                       const int64_t F = in(p, "x_pre")->shape()[2] / 2;
                       EXPECT_EQ(in(p, "har_source")->count(), 600 * F);
                       const float base = in(p, "ref")->number(0);
                       const int64_t n = plan.waveformPerFrame * F;
                       std::vector<float> w(static_cast<size_t>(n));
                       // A ramp shows where audio was cut or joined: with ref[0] = 1.5, sample
                       // 1200, the first of the third frame at the default rate, is 1201.5.
                       for (int64_t k = 0; k < n; ++k) w[size_t(k)] = base + float(k);
                       return Out{{"waveform", arr({1, n}, w)}};
                     });
  // The size is part of the recorded name, such as "bert_t128", so ran shows which bucket was
  // chosen.
  for (int t : {64, 128, 256}) {
    writeStyleTTS2Bert(folder / ("bert_fp16_t" + std::to_string(t) + ".mlmodelc"), "bert_t" + std::to_string(t));
    writeStyleTTS2Sampler(folder / ("fused_diffusion_sampler_fp16_t" + std::to_string(t) + ".mlmodelc"),
                          "sampler_t" + std::to_string(t));
  }
}

}  // namespace voxlet::tts::testing
