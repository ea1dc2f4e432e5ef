// PocketTTS engine costs that do not depend on the models: encoding a long
// text with a trained unigram model (target: under 5 ms for 10,000 characters).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"

namespace {

using voxlet::tts::SentencePieceTokenizer;

const SentencePieceTokenizer& tokenizer() {
  static const SentencePieceTokenizer t = [] {
    std::ifstream in(std::string(VOXLET_SOURCE_DIR) + "/tts/testdata/pockettts/tokenizer.model", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return SentencePieceTokenizer(bytes);
  }();
  return t;
}

void BM_TokenizeTenThousandCharacters(benchmark::State& state) {
  std::string text;
  const std::string sentence = "The studio records a podcast interview, and the voice model reads it back. ";
  while (text.size() < 10000) text += sentence;
  text.resize(10000);
  for (auto _ : state) benchmark::DoNotOptimize(tokenizer().encode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_TokenizeTenThousandCharacters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
