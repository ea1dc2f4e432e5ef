// Targets: rescoring one hour of transcript (about 10,000 words) against a
// 1,000-term vocabulary in under 1 s on one core; a BK-tree lookup within
// distance 2 among 100,000 terms in under 1 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <unistd.h>

#include "voxlet/asr/vocabulary/bk_tree.h"
#include "voxlet/asr/vocabulary/testing/ctc_fixtures.h"
#include "voxlet/asr/vocabulary/vocabulary_rescorer.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

std::string word(std::mt19937& rng, size_t minLength, size_t maxLength) {
  static const char* syllables[] = {"ka", "ro", "mi", "lu", "ten", "sa", "vi", "dor", "el", "an", "qu", "is",
                                    "bre", "to", "ny", "ph", "ou", "ja", "ze", "x"};
  std::string w;
  const size_t length = minLength + rng() % (maxLength - minLength + 1);
  while (w.size() < length) w += syllables[rng() % 20];
  return w;
}

// An hour of speech: 10,000 words, one in fifty a misheard vocabulary term.
struct Hour {
  std::vector<TokenTiming> tokens;
  CtcLogProbs logProbs;
  std::string transcript;
  CustomVocabularyContext vocabulary;
};

const Hour& hour() {
  static const Hour h = [] {
    std::mt19937 rng(5);
    Hour out;
    for (int i = 0; i < 1000; ++i) {
      std::string t = word(rng, 5, 12);
      if (i % 5 == 0) t += " " + word(rng, 4, 8);
      out.vocabulary.terms.emplace_back(t, 10.0f, std::nullopt, std::nullopt, testing::ctcIds(t));
    }
    static const char* common[] = {"the", "and", "we", "said", "that", "it", "was", "really", "about", "going",
                                   "people", "think", "because", "would", "there", "what", "time", "know"};
    // Frames of 80 ms: each word gets a few, kept light (one row per word is enough to score spans).
    const double frame = 0.08;
    for (int i = 0; i < 10000; ++i) {
      std::string w = i % 50 == 25 ? out.vocabulary.terms[static_cast<size_t>(rng() % 1000)].text : common[rng() % 18];
      if (w.find(' ') != std::string::npos) w = w.substr(0, w.find(' '));
      if (i % 50 == 25 && w.size() > 3) std::swap(w[1], w[2]);  // misheard
      const double start = static_cast<double>(i) * 4 * frame;
      for (size_t k = 0; k < w.size(); ++k) {
        std::string piece = k == 0 ? "\u2581" + w.substr(0, 1) : w.substr(k, 1);
        out.tokens.push_back(TokenTiming{piece, 0, start + frame * static_cast<double>(k) * 3 / static_cast<double>(w.size()),
                                         start + frame * static_cast<double>(k + 1) * 3 / static_cast<double>(w.size()), 1});
      }
      out.transcript += (i ? " " : "") + w;
      for (int64_t id : testing::ctcIds(w).size() > 4 ? std::vector<int64_t>{testing::ctcIds(w)[1], testing::ctcIds(w)[2], testing::kCtcBlank, testing::kCtcBlank}
                                                        : std::vector<int64_t>{1, testing::kCtcBlank, testing::kCtcBlank, testing::kCtcBlank})
        out.logProbs.push_back(testing::peakedRow(id));
    }
    return out;
  }();
  return h;
}

void BM_RescoreHourAgainstThousandTerms(benchmark::State& state) {
  const Hour& h = hour();
  const fs::path folder = fs::temp_directory_path() / ("voxlet-bench-tokenizer-" + std::to_string(::getpid()));
  testing::writeCtcTokenizer(folder);
  const auto rescorer = VocabularyRescorer::create(CtcKeywordSpotter(CtcModels{}, testing::kCtcBlank), h.vocabulary,
                                                   VocabularyRescorer::Config{}, folder);
  fs::remove_all(folder);
  size_t replacements = 0;
  for (auto _ : state) {
    auto out = rescorer.ctcTokenRescore(h.transcript, h.tokens, h.logProbs, 0.08, 4.5f, 0.5, 0.6f);
    replacements = out.replacements.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_RescoreHourAgainstThousandTerms)->Unit(benchmark::kMillisecond)->Iterations(3);

// Pronounceable names: consonant–vowel patterns over the whole alphabet, 4 to
// 12 letters, the way a large vocabulary of names and brands spreads out.
std::string name(std::mt19937& rng) {
  static const std::string consonants = "bcdfghjklmnprstvwxyz", vowels = "aeiouy";
  const size_t length = 4 + rng() % 9;
  std::string w;
  for (size_t i = 0; i < length; ++i) {
    const bool vowel = (i % 2 == 1) != (rng() % 5 == 0);
    w += vowel ? vowels[rng() % vowels.size()] : consonants[rng() % consonants.size()];
  }
  return w;
}

void BM_BKTreeLookupWithinTwo(benchmark::State& state) {
  static const auto data = [] {
    std::mt19937 rng(9);
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 100000; ++i) terms.emplace_back(name(rng));
    std::vector<std::string> queries;
    // Half the queries are a term with one letter changed, half are new names.
    for (int i = 0; i < 256; ++i) {
      std::string q = i % 2 ? terms[rng() % terms.size()].text : name(rng);
      q[rng() % q.size()] = 'q';
      queries.push_back(q);
    }
    return std::make_pair(BKTree(terms), queries);
  }();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto results = data.first.search(data.second[i++ % data.second.size()], 2);
    found += results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BKTreeLookupWithinTwo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace voxlet

BENCHMARK_MAIN();
