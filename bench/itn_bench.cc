// Sentence normalization of a 1,000-token transcript through the C interface.
#include <benchmark/benchmark.h>

#include <string>

#include "voxlet/itn/nemo_normalization.h"

namespace {

// The text repeated, and cut, to exactly 1,000 space-ended tokens.
std::string repeated_to_1000_tokens(const std::string& chunk) {
  std::string out;
  int tokens = 0;
  // Only spaces raise the count, so the chunk must hold at least one, or this loop would never
  // end. The inner test can stop partway through a chunk, and the text then ends right after its
  // 1,000th space.
  while (tokens < 1000) {
    for (size_t i = 0; i < chunk.size() && tokens < 1000; ++i) {
      out += chunk[i];
      if (chunk[i] == ' ') ++tokens;
    }
  }
  return out;
}

// Spoken-form transcript: ordinary words with numbers, money, times, dates,
// measures and spoken punctuation, repeated to 1,000 tokens.
std::string spoken_transcript() {
  const std::string chunk =
      "so we met on the first of january twenty twenty at three thirty p m and she said "
      "it would cost about twenty three dollars and five cents per item which is fine "
      "then he drove sixty miles per hour for two hundred and fifty kilometers period "
      "honestly the results were around three point one four percent better than last year ";
  return repeated_to_1000_tokens(chunk);
}

std::string written_transcript() {
  // The closing space keeps the last word of one round and the first word of the next apart as two
  // tokens.
  const std::string chunk =
      "On January 5, 2020 at 3:30pm Dr. Smith paid $23.50 for 5 kg of apples, "
      "drove 60 km/h for 250 km and called 555-123-4567 about the 21st item, "
      "which was 3.14% better than in the 1990s. ";
  return repeated_to_1000_tokens(chunk);
}

void BM_SentenceItn(benchmark::State& state) {
  // Rules stay set between calls, so they are cleared here and after the loop: each run then holds
  // exactly the number its argument asks for. With 200, the phrases end in 0 to 199. None of them
  // occurs in the transcript, so the run shows what carrying rules costs, not replacing text.
  nemo_clear_rules();
  for (int i = 0; i < state.range(0); ++i)
    nemo_add_rule(("custom phrase number " + std::to_string(i)).c_str(), ("CP" + std::to_string(i)).c_str());
  const std::string text = spoken_transcript();
  for (auto _ : state) {
    char* r = nemo_normalize_sentence(text.c_str());
    benchmark::DoNotOptimize(r);
    // The caller frees each result, and that release is part of the measured time.
    nemo_free_string(r);
  }
  nemo_clear_rules();
}
BENCHMARK(BM_SentenceItn)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_SentenceTn(benchmark::State& state) {
  const std::string text = written_transcript();
  for (auto _ : state) {
    char* r = nemo_tn_normalize_sentence(text.c_str());
    benchmark::DoNotOptimize(r);
    nemo_free_string(r);
  }
}
BENCHMARK(BM_SentenceTn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
