// Kokoro front-ends: each language phonemizes a 500-character paragraph (its
// dictionaries already loaded; target under 10 ms), and the Japanese
// dictionary opens from its files (target under 300 ms).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "voxlet/tts/kokoro/frontend/french_g2p.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/japanese_g2p.h"
#include "voxlet/tts/kokoro/frontend/mandarin_g2p.h"
#include "voxlet/tts/kokoro/frontend/ruzuzavav_english_phonemizer.h"
#include "voxlet/tts/kokoro/frontend/spanish_g2p.h"
#include "build_paths.h"

namespace {

using namespace voxlet::tts::kokoro;

// Returns the file's bytes unchanged, or an empty string when it cannot be opened. The paragraph
// then comes out empty, while the JSON parser throws.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fixture paragraph repeated and cut to exactly 500 characters.
std::string paragraph(const std::string& name) {
  auto chars = text::characters(readText(std::string(KOKORO_TESTDATA_DIR) + "/" + name));
  std::string out;
  // The index wraps around, so with a fixture of 120 characters, position 250 takes character 10.
  // The empty test comes before the remainder is taken, which would otherwise divide by zero.
  for (size_t i = 0; i < 500 && !chars.empty(); ++i) {
    const auto& c = chars[i % chars.size()];
    // Line breaks become spaces, so the front-end gets one unbroken paragraph.
    out += c == "\n" ? " " : c;
  }
  return out;
}

// The object is built and destroyed in every iteration, so closing the dictionary counts as well
// as opening it. Later iterations may find the files already in the system's cache.
void BM_JapaneseDictionaryOpen(benchmark::State& state) {
  for (auto _ : state) {
    JapaneseG2P g2p(KOKORO_JA_DIR);
    benchmark::DoNotOptimize(&g2p);
  }
}
BENCHMARK(BM_JapaneseDictionaryOpen)->Unit(benchmark::kMillisecond);

void BM_JapaneseParagraph(benchmark::State& state) {
  // Opened once before the loop, so that only phonemization is timed.
  JapaneseG2P g2p(KOKORO_JA_DIR);
  auto text = paragraph("ja_text.txt");
  for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
}
BENCHMARK(BM_JapaneseParagraph)->Unit(benchmark::kMillisecond);

void BM_MandarinParagraph(benchmark::State& state) {
  std::string dir = KOKORO_ZH_DIR;
  // Both the dictionary and the segmentation tables are loaded from files here and handed over as
  // shared pointers, ahead of the timed loop.
  auto dict = std::make_shared<MandarinPinyinDict>(
      MandarinPinyinDict::load(dir + "/pinyin_single.bin", dir + "/pinyin_phrases.bin"));
  auto hmm = std::make_shared<MandarinJiebaHmm>(MandarinJiebaHmmTables::load(dir));
  MandarinG2P g2p(dict, hmm, nullptr);
  auto text = paragraph("zh_text.txt");
  for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
}
BENCHMARK(BM_MandarinParagraph)->Unit(benchmark::kMillisecond);

void BM_SpanishParagraph(benchmark::State& state) {
  // The Spanish front-end keeps no object of its own: the lexicon is loaded once and passed to
  // each call.
  auto lexicon = RuzuzaVavLexicon::load(std::string(KOKORO_LEXICON_DIR) + "/es_lexicon_cache.json");
  auto text = paragraph("es_text.txt");
  for (auto _ : state) benchmark::DoNotOptimize(SpanishG2P::phonemize(text, lexicon));
}
BENCHMARK(BM_SpanishParagraph)->Unit(benchmark::kMillisecond);

void BM_FrenchParagraph(benchmark::State& state) {
  // The second argument is a fallback that never returns a pronunciation, so words missing from
  // the lexicon add no outside lookup to the time.
  FrenchG2P g2p(RuzuzaVavLexicon::load(std::string(KOKORO_LEXICON_DIR) + "/fr_lexicon_cache.json"),
                [](const std::string&) { return std::optional<std::string>(); });
  auto text = paragraph("fr_text.txt");
  for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
}
BENCHMARK(BM_FrenchParagraph)->Unit(benchmark::kMillisecond);

void BM_EnglishParagraph(benchmark::State& state) {
  auto doc = nlohmann::json::parse(readText(std::string(KOKORO_LEXICON_DIR) + "/us_lexicon_cache.json"));
  RuzuzaVavEnglishPhonemizer p;
  // The phonemizer is filled by hand from the two tables of the JSON file. Words whose case
  // matters go to a map of their own.
  for (const auto& [w, t] : doc["lower"].items()) p.wordToPhonemes[w] = t.get<std::vector<std::string>>();
  for (const auto& [w, t] : doc["caseSensitive"].items())
    p.caseSensitiveWordToPhonemes[w] = t.get<std::vector<std::string>>();
  p.allowedPunctuation = {",", ".", "!", "?"};
  auto text = paragraph("en_text.txt");
  RuzuzaVavEnglishPhonemizer::Fallback none = [](const std::string&) {
    return std::optional<std::vector<std::string>>();
  };
  // The paragraph goes in as it is, without the text normalizer, so the figure covers
  // phonemization alone.
  for (auto _ : state) benchmark::DoNotOptimize(p.phonemize(text, none));
}
BENCHMARK(BM_EnglishParagraph)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
