// Kokoro engine: the work the engine itself does around the seven stage
// models for one English sentence, reported per second of the speech it
// makes (target under 5 ms): text normalization and phonemization (lexicon
// loaded), encoding, the voice-pack row, the shared inputs, and every output
// read or converted between the stages at the real chain's shapes (hidden
// sizes 768/640/512, 40 frames and 24,000 samples per second). The models'
// outputs are stand-in arrays of those shapes and types, made outside the
// timed loop.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "voxlet/tts/kokoro/frontend/ruzuzavav_english_phonemizer.h"
#include "voxlet/tts/kokoro/ruzuzavav_arrays.h"
#include "voxlet/tts/kokoro/ruzuzavav_synthesizer.h"
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"
#include "voxlet/tts/shared/english_text_normalizer.h"
#include "build_paths.h"

namespace {

using namespace voxlet::tts::kokoro;
namespace A = RuzuzaVavArrays;
using T = voxlet::ml::MLMultiArrayDataType;

constexpr int kFramesPerPhoneme = 3;  // about 13 phonemes a second at 40 frames a second

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, which the
// JSON parser below rejects with an exception.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_EngineWorkPerSecondOfSpeech(benchmark::State& state) {
  auto doc = nlohmann::json::parse(readText(std::string(KOKORO_LEXICON_DIR) + "/us_lexicon_cache.json"));
  RuzuzaVavEnglishPhonemizer phonemizer;
  for (const auto& [w, t] : doc["lower"].items()) phonemizer.wordToPhonemes[w] = t.get<std::vector<std::string>>();
  for (const auto& [w, t] : doc["caseSensitive"].items())
    phonemizer.caseSensitiveWordToPhonemes[w] = t.get<std::vector<std::string>>();
  phonemizer.allowedPunctuation = {",", ".", "!", "?"};
  RuzuzaVavVocab vocab;
  // Ids start at 1 and follow the order in which tokens are first met. The check lets a token
  // shared by many words keep its first id and leaves no gaps in the numbering.
  int32_t next = 1;
  for (const auto& [w, tokens] : doc["lower"].items())
    for (const auto& t : tokens)
      if (!vocab.map.count(t.get<std::string>())) vocab.map[t.get<std::string>()] = next++;
  for (const char* p : {" ", ",", ".", "!", "?"}) vocab.map[p] = next++;
  std::vector<float> values(RuzuzaVavVoicePack::kElementCount);
  // A repeating ramp from 0 to 96/97 stands in for real voice data: element 98 gets 1/97 again.
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(i % 97) / 97.0f;
  RuzuzaVavVoicePack pack(values);
  // Offers no phonemes for a word the lexicon lacks, so no other pronunciation source enters the
  // timing.
  const RuzuzaVavEnglishPhonemizer::Fallback none = [](const std::string&) {
    return std::optional<std::vector<std::string>>();
  };

  const std::string text = "On the 4th of July the founders met, and they read the text aloud to everyone there.";
  const auto phonemes = phonemizer.phonemize(voxlet::tts::EnglishTextNormalizer::normalizeForFrontend(text), none);
  // The sizes below follow from this id count. With 100 ids there are 300 frames, 7.5 seconds of
  // speech, and 300 * 600 = 180,000 audio samples, which is 24,000 a second.
  const int64_t n = int64_t(vocab.encode(phonemes).size());
  const int64_t frames = n * kFramesPerPhoneme;
  const double seconds = double(frames) / 40.0;
  // The stages' outputs, in the types a compiled chain gives them.
  auto bert = A::makeArray({1, n, 768}, T::float32);
  auto duration = A::makeArray({1, n}, T::float32);
  // Every phoneme lasts three frames, so the durations add up to the frame count used for the
  // later arrays.
  std::fill_n(duration->data<float>(), n, float(kFramesPerPhoneme));
  auto d = A::makeArray({1, n, 640}, T::float32);
  auto tEn = A::makeArray({1, 512, n}, T::float32);
  auto en = A::makeArray({1, 640, frames}, T::float16);
  auto asr = A::makeArray({1, 512, frames}, T::float16);
  // Pitch-side arrays hold two values per frame, while the source arrays below hold 600 or 60 per
  // frame.
  auto f0 = A::makeArray({1, 2 * frames}, T::float16);
  auto noise = A::makeArray({1, 2 * frames}, T::float16);
  auto source0 = A::makeArray({1, 1, frames * 600}, T::float32);
  auto source1 = A::makeArray({1, 22, frames * 60}, T::float32);
  auto xPre = A::makeArray({1, 22, frames * 60}, T::float16);
  auto audio = A::makeArray({1, frames * 600}, T::float32);

  for (auto _ : state) {
    auto normalized = voxlet::tts::EnglishTextNormalizer::normalizeForFrontend(text);
    auto ph = phonemizer.phonemize(normalized, none);
    auto ids = vocab.encode(ph);
    // The row is picked by the phoneme length, not by the number of ids.
    auto [styleS, styleTimbre] = pack.slice(RuzuzaVavVocab::phonemeLength(ph));
    const int64_t count = int64_t(ids.size());
    // One entry of 1 for each id, so this array has the same shape as the id array.
    std::vector<int32_t> ones(ids.size(), 1);
    // Each converted array is a temporary that is dropped at the end of its statement, so making
    // and releasing it both count in the time.
    benchmark::DoNotOptimize(A::int32Array({1, count}, ids));
    benchmark::DoNotOptimize(A::int32Array({1, count}, ones));
    benchmark::DoNotOptimize(A::float16Array({1, 128}, styleS));
    benchmark::DoNotOptimize(A::float32Array({1, 128}, styleTimbre));
    benchmark::DoNotOptimize(A::float16Array({1, 128}, styleTimbre));
    benchmark::DoNotOptimize(A::float16Array({1}, std::vector<float>{1.0f}));
    benchmark::DoNotOptimize(A::float16Array(bert->shape(), *bert));
    auto counts = RuzuzaVavSynthesizer::predictedDurations(A::readFloats(*duration));
    benchmark::DoNotOptimize(A::int32Array({1, int64_t(counts.size())}, counts));
    benchmark::DoNotOptimize(A::float16Array(d->shape(), *d));
    benchmark::DoNotOptimize(A::float16Array(tEn->shape(), *tEn));
    benchmark::DoNotOptimize(A::float16Array(en->shape(), *en));
    benchmark::DoNotOptimize(A::float16Array(asr->shape(), *asr));
    // The same half-precision array is converted twice, once widened to float32 and once copied at
    // its own type, because both forms are part of the measured work.
    benchmark::DoNotOptimize(A::float32Array(f0->shape(), *f0));
    benchmark::DoNotOptimize(A::float16Array(f0->shape(), *f0));
    benchmark::DoNotOptimize(A::float16Array(noise->shape(), *noise));
    benchmark::DoNotOptimize(A::float16Array(source0->shape(), *source0));
    benchmark::DoNotOptimize(A::float16Array(source1->shape(), *source1));
    benchmark::DoNotOptimize(A::float32Array(xPre->shape(), *xPre));
    benchmark::DoNotOptimize(A::readFloats(*audio));
  }
  state.counters["speech_seconds"] = seconds;
  // The rate is iterations times seconds / 1000, divided by the elapsed time, and kInvert turns it
  // over. An iteration of 10 ms that stands for 5 s of speech gives 0.010 / 0.005 = 2 ms per
  // second of speech.
  state.counters["ms_per_speech_second"] =
      benchmark::Counter(seconds / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineWorkPerSecondOfSpeech)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
