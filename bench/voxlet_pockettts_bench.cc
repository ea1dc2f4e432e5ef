// PocketTTS engine costs that do not depend on the models: encoding a long
// text with a trained unigram model (target: under 5 ms for 10,000
// characters), and the engine's own work for one 80 ms frame (target: under
// 0.5 ms) over stand-in models that answer at once with prepared outputs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "voxlet/ml/scripted_backend.h"
#include "voxlet/tts/pockettts/pocket_tts_synthesis.h"
#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"
#include "build_paths.h"

namespace {

using voxlet::tts::SentencePieceTokenizer;

// Loads the model file on the first call and keeps it until the program ends. That lifetime lets
// instantModels hand out a pointer to it that owns nothing.
const SentencePieceTokenizer& tokenizer() {
  static const SentencePieceTokenizer t = [] {
    std::ifstream in(std::string(VOXLET_SOURCE_DIR) + "/tts/testdata/pockettts/tokenizer.model", std::ios::binary);
    // The stream buffer iterators copy raw bytes; formatted reading would drop whitespace bytes
    // and damage the model data.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return SentencePieceTokenizer(bytes);
  }();
  return t;
}

void BM_TokenizeTenThousandCharacters(benchmark::State& state) {
  std::string text;
  const std::string sentence = "The studio records a podcast interview, and the voice model reads it back. ";
  while (text.size() < 10000) text += sentence;
  // The sentence has 75 characters, so the loop stops at 134 copies (10,050) and this cuts the
  // last 50. The text is plain ASCII, so 10,000 characters are also the 10,000 bytes reported
  // below.
  text.resize(10000);
  for (auto _ : state) benchmark::DoNotOptimize(tokenizer().encode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_TokenizeTenThousandCharacters)->Unit(benchmark::kMillisecond);

using namespace voxlet;
using namespace voxlet::tts;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// Describes a float32 array by name and shape. The key discovery in instantModels works from
// models that carry these descriptions.
ml::MLFeatureDescription feature(const std::string& name, std::vector<int64_t> shape) {
  ml::MLFeatureDescription d;
  d.name = name;
  d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), MLMultiArrayDataType::float32, {}};
  return d;
}

// Wraps a script as a model, so a prediction costs only what the script itself does.
ml::MLModelPtr instant(ml::MLModelDescription d, ml::ScriptFunction f) {
  return std::make_shared<ml::MLModel>(std::move(d), ml::MLModelConfiguration{},
                                       std::make_unique<ml::ScriptedBackend>(std::move(f)));
}

// Six layers of the GPU layout; the models hand back their cache inputs and
// prepared outputs, advancing only the position counters.
PocketTtsModelSet instantModels() {
  constexpr int layers = 6;
  ml::MLModelDescription cache;
  for (int i = 0; i < layers; ++i) {
    // Layer i uses the odd names: layer 0 gives new_cache_1 and layer 5 gives new_cache_11. The
    // script below has to return exactly the names declared here.
    cache.outputDescriptionsByName["new_cache_" + std::to_string(2 * i + 1)] =
        feature("new_cache_" + std::to_string(2 * i + 1), {2, 1, 512, 16, 64});
    cache.outputDescriptionsByName["p" + std::to_string(i)] = feature("p" + std::to_string(i), {1});
  }
  // Shared by the conditioning and step models. Each layer's cache input goes back under its
  // output name, and its position grows by the number of tokens consumed.
  const auto advance = [](const ml::MLFeatureProvider& in, int by) {
    std::map<std::string, MLFeatureValue> out;
    for (int i = 0; i < layers; ++i) {
      out["new_cache_" + std::to_string(2 * i + 1)] = *in.featureValue("cache" + std::to_string(i));
      // A new array each time, because writing the sum into the input would change the caller's
      // own position.
      auto p = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
      p->data<float>()[0] = in.featureValue("position" + std::to_string(i))->multiArrayValue()->data<float>()[0] + by;
      out["p" + std::to_string(i)] = MLFeatureValue::multiArray(p);
    }
    return out;
  };
  PocketTtsModelSet m;
  m.condModel = instant(cache, [advance](const ml::MLFeatureProvider& in, ml::MLState*) {
    const auto valid = in.featureValue("valid_len");
    // Serves both forms of conditioning: with valid_len the position moves by that many tokens,
    // and without it by one. With a valid_len of 13, position 2 becomes 15.
    return advance(in, valid ? static_cast<int>(valid->multiArrayValue()->data<float>()[0]) : 1);
  });
  // A copy, so the added outputs t and e do not appear in the conditioning model's description.
  auto step = cache;
  step.outputDescriptionsByName["t"] = feature("t", {1, 1, 1024});
  step.outputDescriptionsByName["e"] = feature("e", {1, 1, 1});
  const auto transformer = MLMultiArray::make({1, 1, 1024}, MLMultiArrayDataType::float32);
  const auto eos = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
  // The end score is the same at every step, so the models give no cue that changes as the text
  // runs out.
  eos->data<float>()[0] = -10;
  // The shared pointers are captured by value, since the scripts go on running after this function
  // has returned.
  m.stepModel = instant(step, [advance, transformer, eos](const ml::MLFeatureProvider& in, ml::MLState*) {
    auto out = advance(in, 1);
    out["t"] = MLFeatureValue::multiArray(transformer);
    out["e"] = MLFeatureValue::multiArray(eos);
    return out;
  });
  const auto latent = MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32);
  m.flowModel = instant({}, [latent](const ml::MLFeatureProvider&, ml::MLState*) {
    return std::map<std::string, MLFeatureValue>{{"latent_final", MLFeatureValue::multiArray(latent)}};
  });
  ml::MLModelDescription mimi;
  mimi.inputDescriptionsByName["latent"] = feature("latent", {1, 32});
  // conv0_prev is declared as both input and output with one shape, which makes it streaming
  // state: the script returns what it was given, ready for the next frame.
  mimi.inputDescriptionsByName["conv0_prev"] = feature("conv0_prev", {1, 512, 6});
  mimi.outputDescriptionsByName["audio"] = feature("audio", {1, 1, 1920});
  mimi.outputDescriptionsByName["conv0_prev"] = feature("conv0_prev", {1, 512, 6});
  const auto audio = MLMultiArray::make({1, 1, 1920}, MLMultiArrayDataType::float32);
  m.mimiModel = instant(mimi, [audio](const ml::MLFeatureProvider& in, ml::MLState*) {
    return std::map<std::string, MLFeatureValue>{{"audio", MLFeatureValue::multiArray(audio)},
                                                 {"conv0_prev", *in.featureValue("conv0_prev")}};
  });
  using Kind = PocketTtsLayerKeys::ModelKind;
  // Discovery needs the finished model, so it follows the construction above. The layer count must
  // be the one used to declare the outputs.
  m.condLayerKeys = PocketTtsLayerKeys::discover(*m.condModel, Kind::cond, layers, "cond_prefill");
  m.flowlmLayerKeys = PocketTtsLayerKeys::discover(*m.stepModel, Kind::flowlm, layers, "flowlm_step");
  // Prefill uses the same model and keys, which works because the script handles valid_len.
  m.condPrefillModel = m.condModel;
  m.condPrefillLayerKeys = m.condLayerKeys;
  m.mimiKeys = PocketTtsMimiKeys::discover(*m.mimiModel);
  // The path does not exist; the constants are set directly below instead of being read from a
  // folder.
  m.languageRoot = "/nonexistent";
  auto constants = std::make_shared<PocketTtsConstantsBundle>();
  // The deleter does nothing because the tokenizer is a function static, and deleting it here
  // would destroy it a second time at exit.
  constants->tokenizer = std::shared_ptr<const SentencePieceTokenizer>(&tokenizer(), [](const SentencePieceTokenizer*) {});
  // 32 values, the same width as the latent.
  constants->bosEmbedding.assign(32, 0.1f);
  // 320 rows of 1,024 values, the width of the transformer output, so token ids up to 319 have a
  // row.
  constants->textEmbedTable.assign(320 * 1024, 0.01f);
  m.constants = constants;
  return m;
}

// The frames of a whole text: per frame a flow-LM step, the noise and flow
// decoding, the Mimi decoding and the frame itself, with the models answering
// instantly. The stream generates ahead on its own thread, so the work is
// timed over whole streams and reported per frame (items).
void BM_EngineWorkPerFrame(benchmark::State& state) {
  const auto models = instantModels();
  PocketTtsVoiceData voice;
  // Six layers, each with two cached positions. A position holds 2 x 16 x 64 = 2,048 values, so a
  // layer needs 4,096, and the trailing 2 states the matching length.
  voice.cacheSnapshot = PocketTtsVoiceCacheSnapshot{
      std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>(6, {std::vector<float>(2 * 2048, 0.0f), 2}), 2};
  const std::string text = "studio podcast interview voice model frame sample audio cache chunk sentence clause word";
  int64_t frames = 0;
  for (auto _ : state) {
    auto stream = PocketTtsSynthesizer::Stream::start(text, voice, 0.7f, 1, 512, PocketTtsLanguage::english, models);
    // Runs until next returns nothing, so each iteration covers the whole stream and no frames are
    // left unread.
    while (auto frame = stream->next()) {
      benchmark::DoNotOptimize(frame);
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
}
// Wall-clock time is used because the frames are generated on the stream's own thread, whose work
// the CPU time of this thread would leave out.
BENCHMARK(BM_EngineWorkPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
