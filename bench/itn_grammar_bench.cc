// Grammar normalization: the cost of mapping and checking a language's two
// or three grammar images once more in a process that has loaded them before
// (what a user meets first, in a fresh process, is itn_first_call_bench's
// figure), of decoding their stored forms instead (when an image is refused),
// of one
// sentence of about 30 words (target under 5 ms per language) and of a text of
// 1,000 tokens (target under 20 ms per language).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars.h"
#include "voxlet/itn/fst/normalizers.h"

namespace {

using voxlet::itn::fst::LazyGrammar;

struct Language {
  const char* code;
  std::vector<const LazyGrammar*> grammars;
  const char* sentence;  // about 30 words with numbers of several classes
};

const std::vector<Language>& languages() {
  namespace f = voxlet::itn::fst;
  static const std::vector<Language> all = {
      {"en", {&f::en::CLASSIFY, &f::en::VERBALIZE, &f::en::POST},
       "On January 5, 2024 at 3:30 pm Dr. Smith paid $23.50 for 5 kg of apples, drove 60 km/h for 250 km and "
       "called 555-123-4567 about the 21st item, which was 3.14% better than in 1999."},
      {"de", {&f::de::CLASSIFY, &f::de::VERBALIZE},
       "Am 5. Januar 2024 um 15:30 Uhr zahlte Dr. Schmidt 23,50 € für 5 kg Äpfel, fuhr mit 60 km/h über 250 km "
       "und rief wegen des 21. Artikels 030 1234567 an, der 3,14 % besser war als 1999."},
      {"es", {&f::es::CLASSIFY, &f::es::VERBALIZE},
       "El 5 de enero de 2024 a las 15:30 el Dr. García pagó 23,50 € por 5 kg de manzanas, condujo a 60 km/h "
       "durante 250 km y llamó al 612 345 678 por el 21.º artículo, un 3,14 % mejor."},
      {"fr", {&f::fr::CLASSIFY, &f::fr::VERBALIZE},
       "Le 5 janvier 2024 à 15h30, M. Martin a payé 23,50 € pour 5 kg de pommes, roulé à 60 km/h sur 250 km "
       "et appelé le 01 23 45 67 89 pour le 21e article, meilleur de 3,14 % qu'en 1999."},
      {"hi", {&f::hi::CLASSIFY, &f::hi::VERBALIZE, &f::hi::POST},
       "5 जनवरी 2024 को 3:30 बजे डॉ. शर्मा ने 5 kg सेब के लिए ₹250 दिए, 60 km/h की रफ़्तार से 250 km चले और "
       "21वें सामान के बारे में 98765 43210 पर फ़ोन किया, जो 1999 से 3.14% बेहतर था।"},
      {"ja", {&f::ja::CLASSIFY, &f::ja::VERBALIZE},
       "2024/1/5の15:30に田中さんは5kgのりんごに¥2,350を払い、時速60km/hで250km走り、21番目の商品について"
       "090-1234-5678に電話しました。それは1999年より3.14%良かったです。"},
      {"zh", {&f::zh::CLASSIFY, &f::zh::VERBALIZE},
       "2024年1月5日15:30，张医生花了¥23.50买了5kg苹果，以60km/h的速度开了250km，并为第21件商品拨打了"
       "138-1234-5678，比1999年好了3.14%。"},
  };
  return all;
}

void BM_FirstUse(benchmark::State& state) {
  const Language& lang = languages()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(lang.code);
  for (auto _ : state) {
    for (const LazyGrammar* g : lang.grammars) {
      auto grammar = voxlet::itn::fst::map_ready(g->imagePath());
      benchmark::DoNotOptimize(grammar);
    }
  }
}
BENCHMARK(BM_FirstUse)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_DecodeStoredForm(benchmark::State& state) {
  const Language& lang = languages()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(lang.code);
  for (auto _ : state) {
    for (const LazyGrammar* g : lang.grammars) {
      auto grammar = voxlet::itn::fst::decode_gz(g->storedBytes(), g->storedSize());
      benchmark::DoNotOptimize(grammar);
    }
  }
}
BENCHMARK(BM_DecodeStoredForm)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_Sentence(benchmark::State& state) {
  const Language& lang = languages()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(lang.code);
  voxlet::itn::fst::normalize_language(lang.sentence, lang.code);  // loads the grammars
  for (auto _ : state) {
    auto out = voxlet::itn::fst::normalize_language(lang.sentence, lang.code);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sentence)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// A text of 1,000 tokens (words, numbers and marks; characters in the
// languages written without spaces) in one call: target under 20 ms.
std::size_t count_tokens(const std::string& text, bool spaced) {
  std::size_t n = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    if (!spaced) {
      n += c != ' ';
      continue;
    }
    const bool space = c == ' ';
    const bool mark = c == ',' || c == '.' || c == '!' || c == '?';
    if (mark) ++n;
    if (!space && !mark && !in_word) ++n;
    in_word = !space && !mark;
  }
  return n;
}

void BM_ThousandTokens(benchmark::State& state) {
  const Language& lang = languages()[static_cast<std::size_t>(state.range(0))];
  const bool spaced = std::string(lang.code) != "ja" && std::string(lang.code) != "zh";
  std::string text;
  while (count_tokens(text, spaced) < 1000) text += std::string(text.empty() ? "" : " ") + lang.sentence;
  state.SetLabel(std::string(lang.code) + ", " + std::to_string(count_tokens(text, spaced)) + " tokens");
  voxlet::itn::fst::normalize_language(text, lang.code);
  for (auto _ : state) {
    auto out = voxlet::itn::fst::normalize_language(text, lang.code);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ThousandTokens)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
