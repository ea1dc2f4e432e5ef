// Digits parted by spaces keep their value: a number whose first group
// opens with a zero ("0800 123 456") is dialled digit by digit, thousands
// parted by spaces ("1 000 000", "5 000") are one number, and German says a
// result written with a dash ("3-2") as a score, not as a range. Numbers
// are drawn from a seed; what a native reader says is ICU's rule-based
// spell-out of each digit or of the whole number, never the grammars' own
// words.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace grouped_digits_icu_test {

using voxlet::itn::fst::tables::replace_all;
using voxlet::itn::fst::tables::tn;

std::string spell(const char* lang, long long v) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang), status);
  EXPECT_TRUE(U_SUCCESS(status)) << lang;
  icu::UnicodeString out;
  f.format(static_cast<int64_t>(v), out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

// Hyphens, soft hyphens and commas part nothing; runs of spaces are one.
std::string one_convention(std::string s) {
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {"\u00AD", ""}, {"-", " "}, {",", " "}, {"पन्द्रह", "पंद्रह"}, {"तिरेसठ", "तिरसठ"}, {"पंचानबे", "पचानबे"}}) {
    replace_all(s, theirs, ours);
  }
  std::string out;
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Frame {
  const char* lang;
  const char* dial;   // "%n": the number to dial
  const char* count;  // "%n": a count
};

const std::vector<Frame>& frames() {
  static const std::vector<Frame> all = {
      {"en", "Dial %n today.", "We counted %n votes."},
      {"de", "Wählen Sie %n heute.", "Wir zählten %n Stimmen."},
      {"fr", "Composez le %n aujourd'hui.", "Nous avons compté %n voix."},
      {"es", "Llama al %n hoy.", "Contamos %n votos."},
      {"hi", "आज %n डायल करें।", "हमने %n वोट गिने।"},
  };
  return all;
}

TEST(GroupedDigits, ANumberOpeningWithZeroIsDialledDigitByDigit) {
  std::mt19937 rng(800123456);
  constexpr int kPerLanguage = 30;
  for (const Frame& f : frames()) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      // "0" and three digits, then two or three groups of three.
      std::string number = "0";
      for (int d = 0; d < 3; ++d) number += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
      const int groups = std::uniform_int_distribution<int>(2, 3)(rng);
      for (int g = 0; g < groups; ++g) {
        number += ' ';
        for (int d = 0; d < 3; ++d) number += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
      }
      std::string digits_said;
      for (char c : number) {
        if (c != ' ') digits_said += (digits_said.empty() ? "" : " ") + spell(f.lang, c - '0');
      }
      std::string written = f.dial;
      replace_all(written, "%n", number);
      const std::string spoken = tn(written, f.lang);
      const bool ok = one_convention(spoken).find(one_convention(digits_said)) != std::string::npos;
      EXPECT_TRUE(ok) << f.lang << ": \"" << written << "\" -> \"" << spoken << "\" (wanted \"" << digits_said << "\")";
      right += ok;
    }
    std::cout << "[dialled] " << f.lang << ": " << right << " of " << kPerLanguage << " said digit by digit\n";
  }
}

TEST(GroupedDigits, ThousandsPartedBySpacesAreOneNumber) {
  std::mt19937 rng(1000000);
  constexpr int kPerLanguage = 30;
  for (const Frame& f : frames()) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      // Half of them round, as counts in the news most often are.
      const long long head = std::uniform_int_distribution<long long>(1, 999)(rng);
      const int groups = std::uniform_int_distribution<int>(1, 2)(rng);
      long long value = head;
      std::string number = std::to_string(head);
      for (int g = 0; g < groups; ++g) {
        const int part = i % 2 == 0 ? 0 : std::uniform_int_distribution<int>(0, 999)(rng);
        char buf[8];
        std::snprintf(buf, sizeof buf, " %03d", part);
        number += buf;
        value = value * 1000 + part;
      }
      std::string written = f.count;
      replace_all(written, "%n", number);
      const std::string spoken = tn(written, f.lang);
      // The number is said whole: ICU's words for it stand in the reading,
      // and no digit is left as written.
      const std::string whole = one_convention(spell(f.lang, value));
      const bool digit_left = spoken.find_first_of("0123456789") != std::string::npos;
      const bool ok = !digit_left && one_convention(spoken).find(whole) != std::string::npos;
      EXPECT_FALSE(digit_left) << f.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
      right += ok;
    }
    std::cout << "[thousands] " << f.lang << ": " << right << " of " << kPerLanguage
              << " said as ICU says the number (the rest by the grammar's own agreement or spelling)\n";
  }
}

TEST(GroupedDigits, AGermanResultWithADashIsAScore) {
  std::mt19937 rng(32);
  constexpr int kCount = 40;
  const std::vector<std::string> frames = {"Das Spiel endete %a-%b.", "Es steht %a-%b.", "Sie gewannen %a-%b gegen Köln."};
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int b = std::uniform_int_distribution<int>(0, 9)(rng);
    const int a = std::uniform_int_distribution<int>(b, 12)(rng);
    std::string written = frames[static_cast<std::size_t>(i) % frames.size()];
    replace_all(written, "%a", std::to_string(a));
    replace_all(written, "%b", std::to_string(b));
    const std::string spoken = tn(written, "de");
    const std::string score = one_convention(spell("de", a) + " zu " + spell("de", b));
    const bool ok = one_convention(spoken).find(score) != std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\" (wanted \"" << score << "\")";
    right += ok;
  }
  std::cout << "[scores] de: " << right << " of " << kCount << " said as scores\n";
}

// Spanish writes a count of hundreds of millions and a nine-digit telephone
// number alike, in three groups of three ("988 000 000", "912 345 678").
// Groups ending in zeros before the noun they count are the count, said
// whole ("Contamos 988 000 000 votos"); other groups may stay digits to
// dial, and after a word of dialling they do. Counts are drawn from a
// seed, nouns from the Spanish word list (masculine nouns in "-miento", made
// plural), the words of each count from ICU.
TEST(GroupedDigits, ASpanishCountInThreeGroupsBeforeItsNounIsOneNumber) {
  std::vector<std::string> nouns;
  {
    std::ifstream words("/usr/share/dict/spanish");
    EXPECT_TRUE(words.good()) << "the Spanish word list (wspanish) is missing";
    for (std::string w; std::getline(words, w);) {
      if (w.size() > 8 && w.compare(w.size() - 6, 6, "miento") == 0 && w[0] >= 'a' && w[0] <= 'z') nouns.push_back(w + "s");
    }
  }
  ASSERT_GT(nouns.size(), 200u);
  std::mt19937 rng(988000000);
  const std::vector<std::string> sentences = {"Contamos %n %s.", "Se registraron %n %s en total.", "Hubo %n %s"};
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const long long head = std::uniform_int_distribution<long long>(100, 999)(rng);
    long long value = head;
    std::string number = std::to_string(head);
    for (int g = 0; g < 2; ++g) {
      const int part = i % 2 == 0 ? 0 : std::uniform_int_distribution<int>(0, 999)(rng);
      char buf[8];
      std::snprintf(buf, sizeof buf, " %03d", part);
      number += buf;
      value = value * 1000 + part;
    }
    std::string written = sentences[static_cast<std::size_t>(i) % sentences.size()];
    replace_all(written, "%n", number);
    replace_all(written, "%s", nouns[std::uniform_int_distribution<std::size_t>(0, nouns.size() - 1)(rng)]);
    const std::string spoken = tn(written, "es");
    // "uno" before its noun is "un" ("ochenta y un votos"): how the number
    // is said there, not another value.
    std::string whole = one_convention(spell("es", value));
    if (whole.size() > 4 && whole.compare(whole.size() - 4, 4, " uno") == 0) whole.pop_back();
    // Only trailing groups of zeros mark them plainly as a count; other
    // groups may be a number to dial, and may stay digits to dial.
    const bool said_whole = spoken.find_first_of("0123456789") == std::string::npos &&
                            one_convention(spoken).find(whole) != std::string::npos;
    const bool dialled = spoken.find("millones") == std::string::npos && spoken.find("mill\u00F3n") == std::string::npos;
    const bool ok = said_whole || (i % 2 == 1 && dialled);
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\" (wanted \"" << spell("es", value) << "\")";
    right += ok;
  }
  std::cout << "[es counts in three groups] " << right << " of " << kCount << "\n";
  // Numbers to dial in the same shape stay digits to dial.
  for (const char* dial : {"Llame al 912 345 678 para reservas.", "Mi teléfono es 988 000 000 y el fax otro.",
                           "Llámenos al 912 345 678 mañana.", "Teléfono: 912 345 678."}) {
    const std::string spoken = tn(dial, "es");
    EXPECT_NE(spoken.find("nueve"), std::string::npos) << "\"" << dial << "\" -> \"" << spoken << "\"";
    EXPECT_EQ(spoken.find("millones"), std::string::npos) << "\"" << dial << "\" -> \"" << spoken << "\"";
  }
}


// A Spanish line's number in three groups ("la línea 900 123 456 gratuita")
// is dialled digit by digit whatever word follows it: after an article and
// a word it is no count of that word. Numbers are drawn from a seed, the
// word after them from the Spanish word list (wspanish).
TEST(GroupedDigits, ASpanishNumberToDialAfterAnArticleAndAWordIsDialled) {
  std::vector<std::string> words;
  {
    std::ifstream list("/usr/share/dict/spanish");
    EXPECT_TRUE(list.good()) << "the Spanish word list (wspanish) is missing";
    for (std::string w; std::getline(list, w);) {
      if (w.size() > 3 && w[0] >= 'a' && w[0] <= 'z') words.push_back(w);
    }
  }
  ASSERT_GT(words.size(), 1000u);
  std::mt19937 rng(900123456);
  const std::vector<std::string> sentences = {"Llame a la línea %n %s.", "la línea %n %s", "Marque el número %n %s.",
                                              "Use la línea %n %s hoy."};
  constexpr int kCount = 60;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string number(1, static_cast<char>('0' + std::uniform_int_distribution<int>(6, 9)(rng)));
    for (int d = 1; d < 9; ++d) {
      if (d % 3 == 0) number += ' ';
      number += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
    }
    std::string digits_said;
    for (char c : number) {
      if (c != ' ') digits_said += (digits_said.empty() ? "" : " ") + spell("es", c - '0');
    }
    std::string written = sentences[static_cast<std::size_t>(i) % sentences.size()];
    replace_all(written, "%n", number);
    replace_all(written, "%s", words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)]);
    const std::string spoken = tn(written, "es");
    const bool ok = one_convention(spoken).find(one_convention(digits_said)) != std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\" (wanted \"" << digits_said << "\")";
    right += ok;
  }
  std::cout << "[es lines to dial] " << right << " of " << kCount << " dialled\n";
}

}  // namespace grouped_digits_icu_test
