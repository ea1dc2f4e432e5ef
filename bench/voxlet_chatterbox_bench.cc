// Chatterbox engine costs that do not depend on the models (target: under
// 50 µs per generated token): each engine's sampler on a full row of logits,
// and one whole step of each decode loop (reading the model's outputs,
// guidance and the alignment analyzer for the multilingual engine, sampling,
// the next step's embedding) around a decode model that answers at once with
// prepared outputs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/chatterbox/chatterbox_alignment_analyzer.h"
#include "voxlet/tts/chatterbox/chatterbox_sampling.h"
#include "voxlet/tts/chatterbox/chatterbox_synthesis_support.h"
#include "voxlet/tts/chatterbox/chatterbox_synthesizer.h"

namespace {

using namespace voxlet;
using namespace voxlet::tts;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Logits shaped like a language model's: a few strong candidates over a spread.
std::vector<float> modelLikeLogits(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> spread(0.0f, 3.0f);
  std::vector<float> l(n);
  for (auto& x : l) x = spread(rng);
  // Adds four standard deviations to the drawn entries. An index can be drawn twice, so there are
  // at most eight strong candidates.
  for (int i = 0; i < 8; ++i) l[rng() % n] += 12.0f;
  return l;
}

std::vector<int> history(int n) {
  std::vector<int> h{6561};
  // 37 shares no factor with 6561, so the ids do not repeat for n up to 6561. With the leading
  // 6561 the list holds n + 1 tokens.
  for (int i = 0; i < n; ++i) h.push_back((i * 37) % 6561);
  return h;
}

void BM_ChatterboxSampleMultilingual(benchmark::State& state) {
  const auto logits = modelLikeLogits(8194, 1);
  const auto generated = history(200);
  SplitMix64 rng(1);
  for (auto _ : state) {
    // Each pass starts from a fresh copy, so nothing the sampler does to its row can reach the
    // next pass. The copy is part of the measured time.
    auto l = logits;
    benchmark::DoNotOptimize(ChatterboxSampling::sampleMultilingual(l, generated, 0.8f, 2.0f, 0.05f, 1.0f, rng));
  }
}
BENCHMARK(BM_ChatterboxSampleMultilingual)->Unit(benchmark::kMicrosecond);

void BM_ChatterboxSampleNano(benchmark::State& state) {
  const auto logits = modelLikeLogits(6563, 2);
  const auto generated = history(200);
  SplitMix64 rng(2);
  for (auto _ : state) {
    auto l = logits;
    benchmark::DoNotOptimize(ChatterboxSampling::sampleNano(l, generated, 0.8f, 1000, 0.95f, 1.2f, rng));
  }
}
BENCHMARK(BM_ChatterboxSampleNano)->Unit(benchmark::kMicrosecond);

// A decode model that hands back prepared outputs, with one small state.
ml::MLModelPtr instantDecoder(std::map<std::string, MLFeatureValue> outputs) {
  ml::MLModelDescription d;
  // Declares one state of 16 half-precision values, so that makeState() has something to create.
  // The scripted answer below ignores it.
  d.stateDescriptionsByName["kv_k_0"] = {"kv_k_0", ml::MLMultiArrayConstraint{{16}, MLMultiArrayDataType::float16, {}}};
  return std::make_shared<ml::MLModel>(
      d, ml::MLModelConfiguration{},
      std::make_unique<ml::ScriptedBackend>([outputs](const ml::MLFeatureProvider&, ml::MLState*) { return outputs; }));
}

ml::MLMultiArrayPtr halfArray(std::vector<int64_t> shape, const std::vector<float>& values) {
  auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float16);
  // Fills the array in storage order with no size check: the shape must hold at least
  // values.size() elements, as {2, 1, 8194} does for 16,388 logits.
  for (size_t i = 0; i < values.size(); ++i) a->data<ml::Float16>()[i] = static_cast<ml::Float16>(values[i]);
  return a;
}

// Each pass samples from the outputs of the previous prediction, then builds the next input and
// predicts again. The values prepared before the loop stand for the first prediction.
void BM_ChatterboxMultilingualTokenStep(benchmark::State& state) {
  auto logits = modelLikeLogits(2 * 8194, 3);
  std::vector<float> attention(3 * 1024, 0.001f);
  // Puts one clear peak at column 40 of each of the three rows of 1024, at flat indexes 40, 1064
  // and 2088.
  attention[40] = attention[1024 + 40] = attention[2048 + 40] = 0.9f;
  const auto decoder = instantDecoder({{"logits", MLFeatureValue::multiArray(halfArray({2, 1, 8194}, logits))},
                                       {"align_attn", MLFeatureValue::multiArray(halfArray({3, 1024}, attention))}});
  auto decodeState = decoder->makeState();
  std::vector<float> speechEmb(8194 * 1024, 0.01f), speechPos(1024 * 1024, 0.02f);
  auto step = MLMultiArray::make({2, 1, 1024}, MLMultiArrayDataType::float32);
  auto position = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  std::vector<int> generated{6561};
  SplitMix64 rng(3);
  const int L = 60;
  std::optional<ChatterboxAlignmentAnalyzer> analyzer;
  std::vector<std::vector<float>> rows{std::vector<float>(L, 0.01f)};
  int k = 0;
  for (auto _ : state) {
    // Restarts the utterance every 500 steps, so the history stays bounded however many iterations
    // run. At k = 0 this also creates the analyzer, which is dereferenced below without a check.
    if (k % 500 == 0) {
      analyzer.emplace(34, 54, 6562);
      generated.assign(1, 6561);
    }
    auto guided = ChatterboxSynthesizer::guide(logits, 0.5f);
    // Must run before the new token is appended, because generated.back() is meant to be the token
    // of the previous step; on a restart that is 6561.
    analyzer->step(guided, rows, generated.back());
    const int token = ChatterboxSampling::sampleMultilingual(guided, generated, 0.8f, 2.0f, 0.05f, 1.0f, rng);
    generated.push_back(token);
    float* r = step->data<float>();
    // The remainder keeps the row inside the 8194-row embedding table. The position row below runs
    // from 1 to 1000, inside its 1024 rows.
    const float* e = speechEmb.data() + static_cast<size_t>(token % 8194) * 1024;
    const float* p = speechPos.data() + static_cast<size_t>(k % 1000 + 1) * 1024;
    for (int i = 0; i < 1024; ++i) r[i] = e[i] + p[i];
    // Both rows of the guidance pair get the same embedding.
    std::memcpy(r + 1024, r, 1024 * sizeof(float));
    // Runs from 60 to 959 and then wraps, which keeps it inside the 1024 columns of the attention
    // rows.
    position->data<int32_t>()[0] = L + k % 900;
    const auto out = decoder->prediction(
        ml::MLDictionaryFeatureProvider(
            {{"inputs_embeds", MLFeatureValue::multiArray(step)}, {"cur_len", MLFeatureValue::multiArray(position)}}),
        *decodeState);
    logits = chatterbox_support::checkedValues(*chatterbox_support::outputArray(*out, "logits"), 2 * 8194, "logits");
    attention = chatterbox_support::checkedValues(*chatterbox_support::outputArray(*out, "align_attn"), 3072, "align");
    // The row covers one column more than cur_len, from 61 to 960, and is what the analyzer reads
    // in the next pass.
    rows = {ChatterboxSynthesizer::decodeAlignRow(attention, std::min(L + k % 900 + 1, 1023))};
    ++k;
  }
}
BENCHMARK(BM_ChatterboxMultilingualTokenStep)->Unit(benchmark::kMicrosecond);

// The single-row loop: no guidance, analyzer or position embedding, so a step is sampling, one
// embedding copy and the prediction.
void BM_ChatterboxNanoTokenStep(benchmark::State& state) {
  auto logits = modelLikeLogits(6563, 4);
  const auto decoder = instantDecoder({{"logits", MLFeatureValue::multiArray(halfArray({1, 1, 6563}, logits))}});
  auto decodeState = decoder->makeState();
  std::vector<float> speechEmb(6563 * 768, 0.01f);
  auto step = MLMultiArray::make({1, 1, 768}, MLMultiArrayDataType::float32);
  auto position = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  std::vector<int> generated;
  SplitMix64 rng(4);
  int k = 0;
  for (auto _ : state) {
    // Here the history restarts empty, so the sampler sees between 0 and 499 earlier tokens.
    if (k % 500 == 0) generated.clear();
    // The logits can be passed without a copy because they are read again from the model's output
    // at the end of each pass.
    const int token = ChatterboxSampling::sampleNano(logits, generated, 0.8f, 1000, 0.95f, 1.2f, rng);
    generated.push_back(token);
    std::memcpy(step->data<float>(), speechEmb.data() + static_cast<size_t>(token % 6563) * 768, 768 * sizeof(float));
    position->data<int32_t>()[0] = 40 + k % 1000;
    const auto out = decoder->prediction(
        ml::MLDictionaryFeatureProvider(
            {{"inputs_embeds", MLFeatureValue::multiArray(step)}, {"cur_len", MLFeatureValue::multiArray(position)}}),
        *decodeState);
    logits = chatterbox_support::checkedValues(*chatterbox_support::outputArray(*out, "logits"), 6563, "logits");
    ++k;
  }
}
BENCHMARK(BM_ChatterboxNanoTokenStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
