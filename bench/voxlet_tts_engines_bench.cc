// The StyleTTS2 and Supertonic3 engines' own work per second of speech: text
// processing, noise, tensor building, the host-side glue between the model
// stages and joining the audio. The models are scripted stand-ins that answer
// at once with outputs of the real shapes, so the figures leave the networks
// out. Target: under 5 ms per second of speech for each engine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/model_names.h"
#include "voxlet/tts/styletts2/styletts2_manager.h"
#include "voxlet/tts/styletts2/styletts2_mel_extractor.h"
#include "voxlet/tts/styletts2/styletts2_model_store.h"
#include "voxlet/tts/styletts2/styletts2_synthesizer.h"
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"
#include "voxlet/tts/supertonic3/supertonic3_manager.h"

namespace {

using namespace voxlet;
using namespace voxlet::tts;
using Out = std::map<std::string, ml::MLFeatureValue>;

// A nonzero value is written over the whole array, whatever the name says; at 0 the fill is
// skipped and the array stays as make returned it.
ml::MLFeatureValue zeros(std::vector<int64_t> shape, float value = 0.0f) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::float32);
  if (value != 0.0f) std::fill_n(a->data<float>(), a->count(), value);
  return ml::MLFeatureValue::multiArray(a);
}

// Lets a script size its outputs from the request it receives. Nothing is checked: the input must
// exist, be a multi-array and have more than i axes.
int64_t dim(const ml::MLFeatureProvider& in, const char* name, size_t i) {
  return in.featureValue(name)->multiArrayValue()->shape()[i];
}

// The script's key and the one written into the model folder must be the same string, since that
// is what ties a loaded folder to its script. Both engines register through the same static call,
// so the "s3-" and "st-" prefixes keep their keys apart.
void model(const std::filesystem::path& folder, const std::string& name, ml::ScriptFunction script) {
  ml::ScriptedBackend::registerScript("bench-" + name, std::move(script));
  ml::ScriptedBackend::writeModelFolder(folder, {}, "bench-" + name);
}

// The process id keeps simultaneous runs out of each other's folders, which matters because the
// fixtures delete theirs when destroyed; the engine name separates the two fixtures within one
// process.
std::filesystem::path benchFolder(const char* engine) {
  auto dir = std::filesystem::temp_directory_path() / (std::string("voxlet-bench-") + engine + "-" +
                                                       std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// ---------------------------------------------------------------- Supertonic3

struct Supertonic3Bench {
  std::filesystem::path root = benchFolder("supertonic3");
  std::unique_ptr<Supertonic3Manager> manager;
  // Each vector's length has to equal the product of its shape: 1 × 50 × 256 = 12800 and 1 × 8 ×
  // 16 = 128.
  Supertonic3VoiceStyle style{"M1", std::vector<float>(12800, 0.1f), {1, 50, 256}, std::vector<float>(128, 0.1f),
                              {1, 8, 16}};

  Supertonic3Bench() {
    namespace names = ModelNames::Supertonic3;
    const auto repo = root / "supertonic-3";
    // Built once and captured by value, because the scripts run long after this constructor's
    // locals are gone.
    const auto duration = zeros({1}, 1.0f), emb = zeros({1, 256, 128});
    model(repo / names::durationPredictorFile, "s3-duration", [duration](const ml::MLFeatureProvider&, ml::MLState*) {
      return Out{{"duration", duration}};
    });
    model(repo / names::textEncoderFile, "s3-text", [emb](const ml::MLFeatureProvider&, ml::MLState*) {
      return Out{{"text_emb", emb}};
    });
    // The estimator hands its latent straight back (no copy on the engine's side).
    for (int b : names::aneBuckets)
      model(repo / names::vectorEstimatorFile(std::string("int4"), b), "s3-ve-" + std::to_string(b),
            [](const ml::MLFeatureProvider& in, ml::MLState*) {
              return Out{{"denoised_latent", *in.featureValue("noisy_latent")}};
            });
    // The waveform grows with the latent's last axis, 3072 samples a step, so 10 steps give 30720
    // samples.
    model(repo / names::vocoderFile, "s3-vocoder", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      return Out{{"wav", zeros({1, dim(in, "latent", 2) * 3072})}};
    });
    // An ofstream does not create directories, so this must follow the model() calls that write
    // folders beneath repo. The temporary stream closes at the end of the statement, leaving the
    // file complete before the manager is created.
    std::ofstream(repo / "tts.json") << Supertonic3Config::defaults().encode();
    std::string indexer = "[";
    // Builds a JSON array of 12800 entries, each its index modulo 200, so entry 65 holds 65 and
    // entry 233 holds 33. The comma goes before every entry but the first; the closing bracket is
    // added on writing.
    for (int v = 0; v < 0x3200; ++v) indexer += (v ? "," : "") + std::to_string(v % 200);
    std::ofstream(repo / "unicode_indexer.json") << indexer << "]";
    manager = Supertonic3Manager::downloadAndCreate(root, ml::MLComputeUnits::cpuOnly);
  }
  ~Supertonic3Bench() { std::filesystem::remove_all(root); }
};

// Built on first use, so a run filtered to other benchmarks skips the setup, and kept when the
// library calls the benchmark function again to settle its iteration count. The static's
// destructor removes the folder at normal exit.
Supertonic3Bench& supertonic3() {
  static Supertonic3Bench bench;
  return bench;
}

// One chunk whose predicted duration is one second: the whole engine from
// text to samples, eight flow-matching steps.
void BM_Supertonic3OneSecondOfSpeech(benchmark::State& state) {
  auto& b = supertonic3();
  const std::string text = "The quick brown fox jumps over the lazy dog.";
  for (auto _ : state) benchmark::DoNotOptimize(b.manager->synthesize(text, "en", b.style, 8, 1.0f, 0.05f));
}
BENCHMARK(BM_Supertonic3OneSecondOfSpeech)->Unit(benchmark::kMicrosecond);

// ------------------------------------------------------------------ StyleTTS2

constexpr int64_t kFramesPerToken = 3;  // 600 samples a frame: 14 tokens ≈ 1.05 s

struct StyleTTS2Bench {
  std::filesystem::path root = benchFolder("styletts2");
  std::shared_ptr<StyleTTS2ModelStore> store;
  std::unique_ptr<StyleTTS2Synthesizer> synthesizer;
  StyleTTS2MelExtractor::Mel voice;

  StyleTTS2Bench() {
    namespace names = ModelNames::StyleTTS2;
    const auto folder = root / "styletts2";
    model(folder / names::textEncoderFile, "st-text", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      return Out{{"t_en", zeros({1, 512, dim(in, "tokens", 1)})}};
    });
    model(folder / names::bertFile, "st-bert", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      const int64_t t = dim(in, "tokens", 1);
      // The two outputs are laid out differently: tokens are axis 1 of bert_dur but axis 2 of
      // d_en, which is why the duration script reads its token count from axis 2.
      return Out{{"bert_dur", zeros({1, t, 768})}, {"d_en", zeros({1, 512, t})}};
    });
    model(folder / names::refEncoderFile, "st-ref", [](const ml::MLFeatureProvider&, ml::MLState*) {
      return Out{{"ref_s", zeros({1, 256}, 0.1f)}};
    });
    model(folder / names::fusedDiffusionSamplerFile, "st-sampler", [](const ml::MLFeatureProvider&, ml::MLState*) {
      return Out{{"s_pred", zeros({1, 256}, 0.2f)}};
    });
    model(folder / names::durationPredictorFile, "st-duration", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      const int64_t n = dim(in, "d_en", 2);
      // In each token's row of 50, the first three logits are 30 and the rest -30. Through a
      // sigmoid these are practically 1 and 0, so a row sums to 3 frames. Changing kFramesPerToken
      // changes the length of speech that the benchmark's name promises.
      auto logits = ml::MLMultiArray::make({1, n, 50}, ml::MLMultiArrayDataType::float32);
      for (int64_t j = 0; j < n; ++j)
        for (int64_t b = 0; b < 50; ++b) logits->data<float>()[j * 50 + b] = b < kFramesPerToken ? 30.0f : -30.0f;
      return Out{{"d", zeros({1, n, 640})}, {"logits", ml::MLFeatureValue::multiArray(logits)}};
    });
    model(folder / names::fusedF0nHarSourceFile, "st-f0n", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      const int64_t f = dim(in, "en", 2);
      // For 42 frames the pitch and energy curves have 84 values each and the harmonic source
      // 25200, the same length as the final waveform.
      return Out{{"F0_pred", zeros({1, 2 * f})}, {"N_pred", zeros({1, 2 * f})}, {"har_source", zeros({1, 1, 600 * f})}};
    });
    model(folder / names::decoderPreFile, "st-pre", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      return Out{{"x_pre", zeros({1, 512, 2 * dim(in, "asr", 2)})}};
    });
    model(folder / names::decoderUpsampleFile, "st-up", [](const ml::MLFeatureProvider& in, ml::MLState*) {
      return Out{{"waveform", zeros({1, 300 * dim(in, "x_pre", 2)})}};
    });
    store = std::make_shared<StyleTTS2ModelStore>(root, ml::MLComputeUnits::cpuOnly);
    // Loading here, before any benchmark loop starts, keeps it out of the synthesis time.
    store->loadIfNeeded();
    synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
    // Three seconds of a plain sine stand in for a recording. Its mel is computed once and kept in
    // voice, so the synthesis figure leaves this work out; it has a benchmark of its own below.
    std::vector<float> reference(3 * 24000);
    for (size_t i = 0; i < reference.size(); ++i) reference[i] = 0.3f * std::sin(0.02f * float(i));
    voice = StyleTTS2MelExtractor::standard().compute(reference);
  }
  ~StyleTTS2Bench() { std::filesystem::remove_all(root); }
};

StyleTTS2Bench& styletts2() {
  static StyleTTS2Bench bench;
  return bench;
}

// One chunk of 14 tokens (42 frames, 1.05 s): noise, blend, durations,
// alignment products, shifts, tensors and trim around the eight models.
void BM_StyleTTS2OneSecondOfSpeech(benchmark::State& state) {
  auto& b = styletts2();
  // The loop takes the first 14 ids, so this phrase must encode to at least 14; a much shorter one
  // would put the end iterator out of range. Encoding is done once out here, and only the small
  // copy into int32 is timed.
  const auto ids = StyleTTS2TextCleaner::encode("ðə kwɪk bɹaʊn fɑks", true);
  for (auto _ : state)
    benchmark::DoNotOptimize(b.synthesizer->synthesize(std::vector<int32_t>(ids.begin(), ids.begin() + 14), b.voice.mel,
                                                       b.voice.frames, 0.3f, 0.7f, 1));
}
BENCHMARK(BM_StyleTTS2OneSecondOfSpeech)->Unit(benchmark::kMicrosecond);

// The voice's reference mel, per second of reference recording (computed
// once per request, whatever its length).
void BM_StyleTTS2ReferenceMelPerSecond(benchmark::State& state) {
  const auto extractor = StyleTTS2MelExtractor::standard();
  // One second at 24000 samples, so the time per iteration is already the cost per second. The
  // extractor is also made outside the loop, which leaves its construction out.
  std::vector<float> audio(24000);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.02f * float(i));
  for (auto _ : state) benchmark::DoNotOptimize(extractor.compute(audio));
}
BENCHMARK(BM_StyleTTS2ReferenceMelPerSecond)->Unit(benchmark::kMicrosecond);

// Phonemes to ids for about a second of speech.
void BM_StyleTTS2EncodePhonemes(benchmark::State& state) {
  // Encoding needs neither fixture, so running this benchmark alone writes no model folders.
  const std::string ipa = "ðə kwɪk bɹaʊn fɑks ʤʌmps oʊvɚ ðə leɪzi dɔɡ .";
  for (auto _ : state) benchmark::DoNotOptimize(StyleTTS2TextCleaner::encode(ipa, true));
}
BENCHMARK(BM_StyleTTS2EncodePhonemes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
