// LuxTts without its models.
//   FrontEnd100Words: normalization, clause phonemization and tokenization of
//     a 100-word English text over the package's lexicon. Target: < 10 ms.
//   SolverStep: one flow step of a full 1,024-frame window without the
//     decoder: the state into the model's input array, the velocity rows out
//     of its answer (float32 or float16) and the anchored Euler update.
//     Target: < 1 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/tts/luxtts/luxtts_constants.h"
#include "voxlet/tts/luxtts/luxtts_g2p.h"
#include "voxlet/tts/luxtts/luxtts_solver.h"
#include "voxlet/tts/luxtts/luxtts_synthesizer.h"
#include "voxlet/tts/luxtts/luxtts_tokenizer.h"
#include "build_paths.h"

namespace {

using namespace voxlet::tts;

std::string hundredWords() {
  std::ifstream in(CORVEL_SOURCE_DIR "/voxlet/tts/testdata/front_end_text.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::istringstream words(ss.str());
  std::string w, text;
  for (int i = 0; i < 100 && words >> w; ++i) text += (i ? " " : "") + w;
  return text;
}

void FrontEnd100Words(benchmark::State& state) {
  static const LuxTtsG2p g2p = LuxTtsG2p::load();
  const auto tokens = std::filesystem::temp_directory_path() / "luxtts_bench_tokens.txt";
  {
    std::ofstream out(tokens);
    out << "_\t0\n";
    int id = 1;
    for (const char* s : {" ", ",", ".", "!", "?", ";", ":", "ˈ", "ˌ", "ː", "a", "b", "d", "e", "f", "h", "i", "j",
                          "k", "l", "m", "n", "o", "p", "s", "t", "u", "v", "w", "z", "æ", "ð", "ŋ", "ɐ", "ɑ", "ɔ",
                          "ə", "ɚ", "ɛ", "ɜ", "ɡ", "ɪ", "ɹ", "ɾ", "ʃ", "ʊ", "ʌ", "ʒ", "θ", "ᵻ"})
      out << s << "\t" << id++ << "\n";
  }
  const LuxTtsTokenizer tokenizer(tokens);
  const std::string text = hundredWords();
  for (auto _ : state) {
    auto ids = tokenizer.tokenIds(g2p.phonemize(text));
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(FrontEnd100Words)->Unit(benchmark::kMillisecond);

void SolverStep(benchmark::State& state) {
  using C = LuxTtsConstants;
  const auto type = state.range(0) == 16 ? voxlet::ml::MLMultiArrayDataType::float16
                                         : voxlet::ml::MLMultiArrayDataType::float32;
  const int64_t F = C::maxFrames, D = C::featDim;
  auto x = voxlet::ml::MLMultiArray::make({1, F, D}, voxlet::ml::MLMultiArrayDataType::float32);
  auto answer = voxlet::ml::MLMultiArray::make({1, F, D}, type);
  for (int64_t i = 0; i < answer->count(); i += 7) answer->setNumber(i, 0.01 * static_cast<double>(i % 100));
  std::vector<float> s = LuxTtsSolver::gaussianNoise(static_cast<size_t>(F * D), 1);
  std::vector<float> v(s.size());
  for (auto _ : state) {
    std::copy(s.begin(), s.end(), x->data<float>());
    LuxTtsSynthesizer::copyRows(*answer, v.data(), F, D, "bench");
    LuxTtsSolver::anchorEulerStep(s.data(), v.data(), s.size(), 1.0f / 7, 1.0f / 3, false);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(SolverStep)->Arg(32)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
