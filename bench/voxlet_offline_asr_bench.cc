// The offline recognizers' own work on one minute of audio: front end,
// decoding loops, merging and timing, with models that cost nothing (each
// answers with arrays made once). Target: under 200 ms per engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <mutex>

#include "voxlet/asr/canary/canary_manager.h"
#include "voxlet/asr/cohere/cohere_pipeline.h"
#include "voxlet/asr/paraformer/paraformer_manager.h"
#include "voxlet/asr/sensevoice/sense_voice_manager.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/testing/ml_fixtures.h"

namespace {

using namespace voxlet;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using Outputs = std::map<std::string, MLFeatureValue>;

// 960,000 samples. The rate is the 16,000 that speechLike divides by, so the two have to change
// together.
constexpr size_t kMinute = 60 * 16000;

// The benchmarks below write only the entries that differ from zero, so their one-hot rows rest on
// make handing back zeroed storage.
ml::MLMultiArrayPtr array(std::vector<int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  return MLMultiArray::make(std::move(shape), type);
}

// Builds a repeatable signal: a 220 Hz tone under a 2 Hz sine envelope, plus a quiet 1,700 Hz
// tone. The envelope passes through zero every quarter second, which gives the front ends a
// changing level, and the sum never exceeds 0.25 in magnitude.
std::vector<float> speechLike(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    // Kept in double because the phase grows to thousands of radians over a minute, where float
    // would lose precision.
    const double t = static_cast<double>(i) / 16000.0;
    x[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 2 * t) +
                              0.05 * std::sin(2 * M_PI * 1700 * t));
  }
  return x;
}

// Canary: five windows; the decoder's prebuilt states say 60 tokens, then the end.
void BM_CanaryOneMinute(benchmark::State& state) {
  auto processed = array({1, 128, 1501}), processedLength = array({1}, MLMultiArrayDataType::int32);
  auto encoder = array({1, 1024, 188}, MLMultiArrayDataType::float16), encoderLength = array({1}, MLMultiArrayDataType::int32);
  // Marks all 188 encoder frames as valid, matching the last dimension of the encoder array.
  encoderLength->data<int32_t>()[0] = 188;
  auto states = array({1, 128, 1024});
  // The first value of each 1,024-wide row carries the token id that the projection will pick.
  // Positions 9 to 68 give the 60 ids 109 to 168 and position 69 gives id 3, the end. All other
  // rows stay at zero.
  for (int p = 9; p < 70; ++p) states->data<float>()[p * 1024] = p < 69 ? static_cast<float>(100 + p) : 3.0f;
  std::map<int, ml::MLMultiArrayPtr> logits;
  // One prepared one-hot row per id, so answering costs a map lookup. The ids the states can name
  // (0, 3 and 109 to 168) all lie below 200; an id outside that range would find an empty pointer
  // in the map.
  for (int t = 0; t < 200; ++t) {
    logits[t] = array({1, 16384}, MLMultiArrayDataType::float16);
    logits[t]->data<ml::Float16>()[t] = static_cast<ml::Float16>(1.0f);
  }
  CanaryModels models;
  // The scripts capture the arrays by reference. That holds because the arrays are declared before
  // the models and the manager, and so are destroyed after them.
  models.preprocessor = testing::scriptedModel([&](const ml::MLFeatureProvider&, ml::MLState*) {
    return Outputs{{"processed", MLFeatureValue::multiArray(processed)},
                   {"processed_length", MLFeatureValue::multiArray(processedLength)}};
  });
  models.encoder = testing::scriptedModel([&](const ml::MLFeatureProvider&, ml::MLState*) {
    return Outputs{{"encoder", MLFeatureValue::multiArray(encoder)},
                   {"encoder_length", MLFeatureValue::multiArray(encoderLength)}};
  });
  models.decoder = testing::scriptedModel([&](const ml::MLFeatureProvider&, ml::MLState*) {
    return Outputs{{"decoder", MLFeatureValue::multiArray(states)}};
  });
  models.projection = testing::scriptedModel([&](const ml::MLFeatureProvider& in, ml::MLState*) {
    // Turns a hidden row back into its token: a first value of 109.0 selects the row whose peak is
    // at 109. The data is read as float32, the type the decoder states are made in.
    const int token = static_cast<int>(in.featureValue("hidden")->multiArrayValue()->data<float>()[0]);
    return Outputs{{"logits", MLFeatureValue::multiArray(logits[token])}};
  });
  std::string vocab = "{";
  for (int t = 0; t < 200; ++t) vocab += (t ? ", \"" : "\"") + std::to_string(t) + "\": \"\u2581w" + std::to_string(t) + "\"";
  models.tokenizer = std::make_shared<const Tokenizer>(Tokenizer::fromJsonText(vocab + "}"));
  CanaryManager manager(models);
  const auto audio = speechLike(kMinute);
  for (auto _ : state) benchmark::DoNotOptimize(manager.transcribe(audio));
}
BENCHMARK(BM_CanaryOneMinute)->Unit(benchmark::kMillisecond);

// Cohere: two windows through the front end; the decoder says 80 tokens a
// window and hands its caches straight back.
void BM_CohereOneMinute(benchmark::State& state) {
  auto hidden = array({1, 438, 1280}, MLMultiArrayDataType::float16);
  std::vector<ml::MLMultiArrayPtr> logits(108);
  // One row per decoder position. Positions 0 to 89 name ids 100 to 189, and from 90 on each row
  // names id 3, so decoding ends there in both windows.
  for (int s = 0; s < 108; ++s) {
    logits[static_cast<size_t>(s)] = array({1, 16384}, MLMultiArrayDataType::float16);
    const int token = s < 90 ? 100 + s : 3;
    logits[static_cast<size_t>(s)]->data<ml::Float16>()[token] = static_cast<ml::Float16>(1.0f);
  }
  CoherePipeline::LoadedModels models;
  models.encoder = testing::scriptedModel([&](const ml::MLFeatureProvider&, ml::MLState*) {
    return Outputs{{"hidden_states", MLFeatureValue::multiArray(hidden)}};
  });
  ml::MLModelDescription cacheExternal;
  // The 108 cache positions equal the length of logits, which the script indexes directly with
  // position_id. Change both together.
  cacheExternal.inputDescriptionsByName["k_cache_0"] =
      testing::arrayFeature("k_cache_0", {1, 8, 108, 128}, MLMultiArrayDataType::float16);
  models.decoder = testing::scriptedModel(
      [&](const ml::MLFeatureProvider& in, ml::MLState*) {
        Outputs out;
        const int64_t s = static_cast<int64_t>(in.featureValue("position_id")->multiArrayValue()->data<int32_t>()[0]);
        out.emplace("logits", MLFeatureValue::multiArray(logits[static_cast<size_t>(s)]));
        // Eight layers with a key and a value cache each make 16 outputs. What came in as
        // k_cache_3 goes out as k_cache_3_out, so the model adds no cache computation to the
        // timing. Each input is dereferenced, so all 16 must be supplied on every step.
        for (int i = 0; i < 8; ++i)
          for (const char* kind : {"k", "v"}) {
            const std::string name = std::string(kind) + "_cache_" + std::to_string(i);
            out.emplace(name + "_out", *in.featureValue(name));
          }
        return out;
      },
      cacheExternal);
  // Covers ids 100 to 189, which the prepared logits can name, with some to spare.
  for (int t = 100; t < 200; ++t) models.vocabulary[t] = "\u2581w" + std::to_string(t);
  CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(
      CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f}));
  const auto audio = speechLike(kMinute);
  for (auto _ : state)
    benchmark::DoNotOptimize(pipeline.transcribeLong(audio, models, CohereLanguage::english, 200, 1.1f, 3));
}
BENCHMARK(BM_CohereOneMinute)->Unit(benchmark::kMillisecond);

// Arrays made once per shape and handed out again.
class ArrayShelf {
 public:
  // Only the shape is the key. The first call for a shape settles its type and contents, and later
  // calls ignore both arguments, so a benchmark must not ask for one shape with two types or
  // fills. The same array goes to every caller, so it has to be treated as read-only.
  ml::MLMultiArrayPtr get(std::vector<int64_t> shape, MLMultiArrayDataType type,
                          const std::function<void(MLMultiArray&)>& fill = nullptr) {
    // Held while the array is made and filled, so a second caller asking for the same new shape
    // waits and gets the finished array.
    std::lock_guard lock(mutex_);
    auto& slot = arrays_[shape];
    if (!slot) {
      slot = MLMultiArray::make(shape, type);
      if (fill) fill(*slot);
    }
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::vector<int64_t>, ml::MLMultiArrayPtr> arrays_;
};

// Paraformer with timestamps: a minute is cut in two passes of about 30 s; a
// word fires every 300 ms.
void BM_ParaformerOneMinute(benchmark::State& state) {
  ArrayShelf shelf;
  ParaformerModels models;
  models.preprocessor = testing::scriptedModel([&](const ml::MLFeatureProvider& in, ml::MLState*) {
    const int64_t n = in.featureValue("waveform")->multiArrayValue()->shape()[1];
    // One feature frame per 960 samples (60 ms), rounded up: 480,000 samples give 500 frames, and
    // a single sample still gives one.
    return Outputs{{"features", MLFeatureValue::multiArray(shelf.get({1, (n + 959) / 960, 560}, MLMultiArrayDataType::float32))}};
  });
  models.encoder = testing::scriptedModel([&](const ml::MLFeatureProvider& in, ml::MLState*) {
    const int64_t bucket = in.featureValue("speech")->multiArrayValue()->shape()[1];
    return Outputs{{"enc_out", MLFeatureValue::multiArray(shelf.get({1, bucket, 512}, MLMultiArrayDataType::float16))}};
  });
  models.cifAlphas = testing::scriptedModel([&](const ml::MLFeatureProvider& in, ml::MLState*) {
    const int64_t bucket = in.featureValue("enc_out")->multiArrayValue()->shape()[1];
    return Outputs{{"alphas", MLFeatureValue::multiArray(shelf.get({1, bucket}, MLMultiArrayDataType::float32,
                                                                   [](MLMultiArray& a) {
                                                                     // Peaks at frames 4, 9, 14 and so on. Five frames of
                                                                     // 60 ms are the 300 ms between words, and the 500
                                                                     // frames of a 30 s pass hold 100 peaks, within the
                                                                     // decoder's 128 rows.
                                                                     for (int64_t t = 0; t < a.count(); ++t)
                                                                       a.data<float>()[t] = t % 5 == 4 ? 1.0f : 0.0f;
                                                                   }))}};
  });
  models.decoder = testing::scriptedModel([&](const ml::MLFeatureProvider&, ml::MLState*) {
    return Outputs{{"logits", MLFeatureValue::multiArray(shelf.get({1, 128, 8404}, MLMultiArrayDataType::float16,
                                                                   [](MLMultiArray& a) {
                                                                     // Row k has its peak at id 100 + k. Row 2, for
                                                                     // example, starts at 16,808 and peaks at index
                                                                     // 16,910, which is id 102. The ids run from 100 to
                                                                     // 227, inside the vocabulary below.
                                                                     for (int64_t k = 0; k < 128; ++k)
                                                                       a.data<ml::Float16>()[k * 8404 + 100 + k] = 1;
                                                                   }))}};
  });
  for (int t = 100; t < 300; ++t) models.vocabulary[t] = "\u2581w" + std::to_string(t);
  ParaformerManager manager(models);
  const auto audio = speechLike(kMinute);
  manager.transcribeWithTimestamps(audio);  // the models' arrays are made on first use
  for (auto _ : state) benchmark::DoNotOptimize(manager.transcribeWithTimestamps(audio));
}
BENCHMARK(BM_ParaformerOneMinute)->Unit(benchmark::kMillisecond);

// SenseVoice: one pass of 1,000 frames into the 1,024 bucket; a token every
// third frame.
void BM_SenseVoiceOneMinute(benchmark::State& state) {
  ArrayShelf shelf;
  SenseVoiceModels models;
  models.preprocessor = testing::scriptedModel([&](const ml::MLFeatureProvider& in, ml::MLState*) {
    const int64_t n = in.featureValue("waveform")->multiArrayValue()->shape()[1];
    return Outputs{{"features", MLFeatureValue::multiArray(shelf.get({1, (n + 959) / 960, 560}, MLMultiArrayDataType::float32))}};
  });
  models.encoder = testing::scriptedModel([&](const ml::MLFeatureProvider& in, ml::MLState*) {
    const int64_t bucket = in.featureValue("speech")->multiArrayValue()->shape()[1];
    // The output has four rows more than the bucket. For 1,024 frames that is 1,028 rows of 25,055
    // half-precision values, about 51 MB, so making it inside the timed loop would swamp the
    // engine's own work.
    return Outputs{{"ctc_logits", MLFeatureValue::multiArray(shelf.get(
                                      {1, bucket + 4, 25055}, MLMultiArrayDataType::float16, [](MLMultiArray& a) {
                                        // Frame 6 names id 106, frames 7 and 8 name id 0, and
                                        // frame 9 names id 109. The zeros keep neighbouring tokens
                                        // apart, and t % 50 keeps the ids within 100 to 149, the
                                        // range the vocabulary fills.
                                        for (int64_t t = 0; t < a.shape()[1]; ++t)
                                          a.data<ml::Float16>()[t * 25055 + (t % 3 == 0 ? 100 + t % 50 : 0)] = 1;
                                      }))}};
  });
  for (int t = 100; t < 150; ++t) models.vocabulary[t] = "\u2581w" + std::to_string(t);
  SenseVoiceManager manager(models);
  const auto audio = speechLike(kMinute);
  manager.transcribeDetailed(audio);  // the models' arrays are made on first use
  for (auto _ : state) benchmark::DoNotOptimize(manager.transcribeDetailed(audio));
}
BENCHMARK(BM_SenseVoiceOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
