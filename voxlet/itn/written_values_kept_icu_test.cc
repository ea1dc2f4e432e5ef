// Values that must keep the value they were written with, where a reading
// meant for a nearby shape could take them: full-width figures with their
// separators, a German point decimal before a scale word, Spanish groups of
// three that are a number to dial, and French whole millions before a word
// that is not their noun. The numbers are drawn from a seed, full-width text
// is made by this test's own mapping of ASCII, French adverbs come from the
// Hunspell dictionary (which the grammars do not read), and spoken numbers
// are checked against ICU's spell-out.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace written_values_kept_icu_test {

using voxlet::itn::fst::tables::tn;

std::string spell_number(const char* lang, long long v) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang), status);
  EXPECT_TRUE(U_SUCCESS(status)) << lang;
  icu::UnicodeString out;
  f.format(static_cast<int64_t>(v), out);
  std::string s;
  out.toUTF8String(s);
  // ICU parts German compounds with soft hyphens ("fünf\u00ADund\u00ADachtzig").
  for (std::size_t at; (at = s.find("\u00AD")) != std::string::npos;) s.erase(at, 2);
  return s;
}

// ASCII '!'..'~' sit 0xFEE0 below their full-width forms; a space is the
// ideographic space.
std::string full_width(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == ' ') {
      out += "\u3000";
    } else if (u > 0x20 && u < 0x7F) {
      const unsigned cp = u + 0xFEE0u;
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += c;
    }
  }
  return out;
}

std::string digits(std::mt19937& rng, int n, bool leading_zero_ok) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    const int lo = (i == 0 && !leading_zero_ok) ? 1 : 0;
    s += static_cast<char>('0' + std::uniform_int_distribution<int>(lo, 9)(rng));
  }
  return s;
}

// A number with its separators, in shapes that figures take in Japanese and
// Chinese text: thousands with commas, telephone groups with spaces or
// hyphens, a signed value, a month and day, a clock time.
std::string drawn_figure(std::mt19937& rng, int shape) {
  switch (shape) {
    case 0: return digits(rng, 1, false) + "," + digits(rng, 3, true);
    case 1: return digits(rng, 3, false) + "," + digits(rng, 3, true) + "," + digits(rng, 3, true);
    case 2: return "1" + digits(rng, 2, true) + " " + digits(rng, 4, true) + " " + digits(rng, 4, true);
    case 3: return "0" + digits(rng, 2, true) + "-" + digits(rng, 4, true) + "-" + digits(rng, 4, true);
    case 4: return "-" + digits(rng, 1, false);
    case 5: return std::to_string(std::uniform_int_distribution<int>(1, 12)(rng)) + "/" +
                   std::to_string(std::uniform_int_distribution<int>(1, 28)(rng));
    default: return std::to_string(std::uniform_int_distribution<int>(0, 23)(rng)) + ":" + digits(rng, 2, true);
  }
}

// A full-width figure reads exactly as the same figure in ASCII does, or is
// left whole as it was written: a comma of thousands, a space between the
// groups of a telephone number, a minus sign are never dropped from what is
// said while the digits around them are read as numbers of their own.
TEST(WrittenValuesKept, AFullWidthFigureReadsAsItsAsciiTwinOrStaysAsWritten) {
  struct Frame {
    const char* lang;
    std::vector<std::pair<std::string, std::string>> around;
  };
  const std::vector<Frame> frames = {
      {"ja", {{"価格は", "円です。"}, {"", "人が参加した。"}, {"電話：", ""}, {"気温は", "℃です。"}, {"", "まで"}}},
      {"zh", {{"价格为", "元。"}, {"手机：", ""}, {"共有", "人参加。"}, {"温度为", "℃。"}, {"电话：", "。"}}},
  };
  std::mt19937 rng(1000);
  constexpr int kPerLanguage = 70;
  for (const Frame& f : frames) {
    int right = 0;
    for (int i = 0; i < kPerLanguage; ++i) {
      const std::string ascii = drawn_figure(rng, i % 7);
      const auto& [before, after] = f.around[std::uniform_int_distribution<std::size_t>(0, f.around.size() - 1)(rng)];
      const std::string wide = full_width(ascii);
      const std::string read_wide = tn(before + wide + after, f.lang);
      const std::string read_ascii = tn(before + ascii + after, f.lang);
      const bool kept = read_wide.find(wide) != std::string::npos;
      EXPECT_TRUE(read_wide == read_ascii || kept)
          << f.lang << ": \"" << before + wide + after << "\" -> \"" << read_wide << "\", in ASCII \"" << read_ascii << "\"";
      right += read_wide == read_ascii || kept;
    }
    std::cout << "[full-width figures] " << f.lang << ": " << right << " of " << kPerLanguage << "\n";
  }
  // The cases first seen: 1000 said as one, a mobile number said as three amounts.
  EXPECT_EQ(tn("価格は１，０００円です。", "ja"), tn("価格は1,000円です。", "ja"));
  const std::string phone = tn("手机：１３８　１２３４　５６７８", "zh");
  EXPECT_TRUE(phone == tn("手机：138 1234 5678", "zh") || phone == "手机：１３８　１２３４　５６７８") << phone;
  // Digits alone still say their value and their percent.
  EXPECT_EQ(tn("増加率は３０％です。", "ja"), tn("増加率は30%です。", "ja"));
}

// A German decimal written with a point before a scale word ("1.5 Mio. €")
// is that many millions, never a price with cents ("eins,fünfzig
// Millionen"). The scale words here are this test's own spelling.
TEST(WrittenValuesKept, AGermanPointDecimalBeforeAScaleWordKeepsItsValue) {
  const std::vector<std::string> scales = {"Mio.", "Mrd.", "Millionen", "Milliarden", "Mio", "Mrd"};
  const std::vector<std::string> currencies = {"€", "Euro", "Dollar", "$"};
  std::mt19937 rng(15);
  constexpr int kCount = 40;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    const int whole = std::uniform_int_distribution<int>(1, 99)(rng);
    const int fraction = std::uniform_int_distribution<int>(1, 9)(rng);
    const std::string& scale = scales[std::uniform_int_distribution<std::size_t>(0, scales.size() - 1)(rng)];
    const std::string& currency = currencies[std::uniform_int_distribution<std::size_t>(0, currencies.size() - 1)(rng)];
    const std::string written = "Sie spendete " + std::to_string(whole) + "." + std::to_string(fraction) + " " + scale + " " +
                                currency + (i % 2 == 0 ? "." : " im Jahr.");
    const std::string comma = "Sie spendete " + std::to_string(whole) + "," + std::to_string(fraction) + " " + scale + " " +
                              currency + (i % 2 == 0 ? "." : " im Jahr.");
    const std::string spoken = tn(written, "de");
    // Said with its decimal word and the digit after it as a digit, just as
    // the same figure written with the German comma is, the scale word
    // straight after it.
    const std::string expected_number = " " + spell_number("de", whole) + " Komma " + spell_number("de", fraction) + " Milli";
    const bool ok = spoken.find(expected_number) != std::string::npos && spoken.find("Cent") == std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\"; with a comma: \"" << tn(comma, "de") << "\"";
    right += ok;
  }
  std::cout << "[de point decimals before a scale word] " << right << " of " << kCount << "\n";
  // French and Spanish read the same figures with the same mend.
  struct Other {
    const char* lang;
    const char* decimal_word;
    std::vector<std::string> scales;
  };
  for (const Other& o : std::vector<Other>{{"fr", " virgule ", {"M€", "millions d'euros", "milliards d'euros", "millions de dollars"}},
                                           {"es", " coma ", {"millones de €", "millones de euros", "millones de dólares"}}}) {
    for (int i = 0; i < 12; ++i) {
      const int whole = std::uniform_int_distribution<int>(2, 16)(rng);
      const int fraction = std::uniform_int_distribution<int>(2, 9)(rng);
      const std::string& scale = o.scales[static_cast<std::size_t>(i) % o.scales.size()];
      const std::string written = "Costó " + std::to_string(whole) + "." + std::to_string(fraction) + " " + scale + ".";
      const std::string spoken = tn(written, o.lang);
      const std::string expected_number = " " + spell_number(o.lang, whole) + o.decimal_word + spell_number(o.lang, fraction) + " mil";
      EXPECT_NE(spoken.find(expected_number), std::string::npos) << o.lang << ": \"" << written << "\" -> \"" << spoken << "\"";
    }
  }
  // A price with one digit of cents still says its cents whole.
  EXPECT_EQ(tn("Es kostet 12.5 €.", "de"), "Es kostet zwölf Euro und fünfzig Cent.");
}

// Spanish groups of three that no trailing zeros mark as a count are a
// number to dial, with or without a word of dialling before them: they are
// never said as hundreds of millions. The words after them are drawn from
// the system's Spanish word list; the frames are this test's own.
TEST(WrittenValuesKept, SpanishGroupsOfThreeWithoutTrailingZerosStayDigits) {
  std::vector<std::string> words;
  {
    std::ifstream in("/usr/share/dict/spanish");
    for (std::string w; std::getline(in, w);) {
      if (w.size() > 3 && w[0] >= 'a' && w[0] <= 'z' && w.find('\'') == std::string::npos) words.push_back(w);
    }
  }
  if (words.empty()) GTEST_SKIP() << "needs the package wspanish: no /usr/share/dict/spanish";
  const std::vector<std::string> frames = {"Llámame al %n %w.", "El %n %w.", "Escríbenos al %n %w.",
                                           "Oficina central %n %w de nueve a dos.", "Reservas %n %w."};
  std::mt19937 rng(612345678);
  constexpr int kCount = 60;
  int right = 0;
  for (int i = 0; i < kCount; ++i) {
    std::string number = std::to_string(std::uniform_int_distribution<int>(6, 9)(rng)) + digits(rng, 2, true) + " " +
                         digits(rng, 3, true) + " " + digits(rng, 3, true);
    if (number.substr(4) == "000 000") number[10] = '1';
    std::string written = frames[static_cast<std::size_t>(i) % frames.size()];
    written.replace(written.find("%n"), 2, number);
    written.replace(written.find("%w"), 2, words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)]);
    const std::string spoken = tn(written, "es");
    const bool ok = spoken.find("millones") == std::string::npos && spoken.find("millón") == std::string::npos;
    EXPECT_TRUE(ok) << "\"" << written << "\" -> \"" << spoken << "\"";
    right += ok;
  }
  std::cout << "[es dialled groups] " << right << " of " << kCount << "\n";
  for (const char* written : {"Llámame al 612 345 678 urgentemente.", "El 612 345 678 está apagado.",
                              "Oficina central 915 555 123 horario de 9 a 14."}) {
    const std::string spoken = tn(written, "es");
    EXPECT_EQ(spoken.find("millones"), std::string::npos) << written << " -> " << spoken;
  }
  // Trailing groups of zeros before a noun still count.
  EXPECT_EQ(tn("Contamos 988 000 000 votos.", "es"), "Contamos novecientos ochenta y ocho millones de votos.");
}

// French says no "de" between whole millions and a word that is not their
// noun: an adverb, a day, a participle. The adverbs are drawn from the
// Hunspell dictionary's own part-of-speech marks.
TEST(WrittenValuesKept, FrenchMillionsTakeNoDeBeforeAWordThatIsNotTheirNoun) {
  std::vector<std::string> adverbs;
  {
    std::ifstream in("/usr/share/hunspell/fr.dic");
    for (std::string line; std::getline(in, line);) {
      if (line.find("po:adv") == std::string::npos) continue;
      const std::string w = line.substr(0, line.find_first_of("/ \t"));
      if (w.size() > 2 && w[0] >= 'a' && w[0] <= 'z' && w.find_first_of(" -'") == std::string::npos) adverbs.push_back(w);
    }
  }
  std::vector<std::string> sentences = {"Il a gagné 2 000 000 hier.", "Les 3 000 000 promis ont été versés.",
                                        "Ils étaient 2 000 000 samedi.", "Un budget de 1 000 000 000 investi en Afrique.",
                                        "Elle a vendu 5 000 000 cette année.", "Ces 10 000 000 supplémentaires arrivent."};
  std::mt19937 rng(2000000);
  for (int i = 0; i < 40 && !adverbs.empty(); ++i) {
    const int millions = std::uniform_int_distribution<int>(2, 90)(rng);
    sentences.push_back("Ils en ont vendu " + std::to_string(millions) + " 000 000 " +
                        adverbs[std::uniform_int_distribution<std::size_t>(0, adverbs.size() - 1)(rng)] + ".");
  }
  for (const std::string& written : sentences) {
    const std::string spoken = tn(written, "fr");
    for (const char* scale : {"millions", "milliard"}) {
      const std::size_t at = spoken.find(scale);
      if (at == std::string::npos) continue;
      std::string rest = spoken.substr(at + std::string(scale).size());
      if (!rest.empty() && rest[0] == 's') rest.erase(0, 1);
      EXPECT_TRUE(rest.rfind(" de ", 0) != 0 && rest.rfind(" d'", 0) != 0) << "\"" << written << "\" -> \"" << spoken << "\"";
    }
  }
}

}  // namespace written_values_kept_icu_test
