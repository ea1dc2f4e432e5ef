// Gender and case against the dictionaries themselves: nouns and verbs drawn
// at random (fixed seed) from the dictionaries the German, French and Spanish
// grammars are built from, read here on their own and strictly (a word the
// dictionary gives two genders or a phrase is never drawn; abbreviations are
// drawn apart),
// put into sentence frames whose reading follows from the noun's gender and
// the grammar of the language.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "voxlet/itn/fst/grammars/lt_proc.h"
#include "voxlet/itn/fst/testdata/german_grammar_book.h"
#include "voxlet/itn/fst/lexicon_frames.h"
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

TEST(LexiconTables, GermanDictionaryIsRead) {
  const GermanLexicon& lex = german();
  EXPECT_GT(lex.nouns.at('m').size(), 10000u);
  EXPECT_GT(lex.nouns.at('f').size(), 10000u);
  EXPECT_GT(lex.nouns.at('n').size(), 10000u);
  EXPECT_GT(lex.plurals.size(), 1000u);
  EXPECT_GT(book_accusative_forms().presents.size(), 50u);
}

// The article-like "1" by the noun's gender and the case the words before
// it ask for.
struct GermanCase {
  const char* what;
  LexiconFrame frame;
  std::map<char, std::string> article;
};
const std::vector<GermanCase>& german_cases() {
  static const std::vector<GermanCase> cases = {
      {"nominative", {"Dort war 1 {}.", "Dort war {a} {}."}, {{'m', "ein"}, {'f', "eine"}, {'n', "ein"}}},
      {"after werden", {"Es wurde 1 {}.", "Es wurde {a} {}."}, {{'m', "ein"}, {'f', "eine"}, {'n', "ein"}}},
      {"after bleiben", {"Es bleibt 1 {}.", "Es bleibt {a} {}."}, {{'m', "ein"}, {'f', "eine"}, {'n', "ein"}}},
      {"dative", {"Er kam mit 1 {}.", "Er kam mit {a} {}."}, {{'m', "einem"}, {'f', "einer"}, {'n', "einem"}}},
      {"dative", {"Sie sprach von 1 {}.", "Sie sprach von {a} {}."}, {{'m', "einem"}, {'f', "einer"}, {'n', "einem"}}},
      {"accusative", {"Das ist für 1 {}.", "Das ist für {a} {}."}, {{'m', "einen"}, {'f', "eine"}, {'n', "ein"}}},
      {"accusative", {"Ich kaufte 1 {}.", "Ich kaufte {a} {}."}, {{'m', "einen"}, {'f', "eine"}, {'n', "ein"}}},
  };
  return cases;
}

TEST(LexiconTables, GermanGenderAndCase) {
  const GermanLexicon& lex = german();
  for (const char g : {'m', 'f', 'n'}) {
    const std::vector<std::string> nouns = draw_words(lex.nouns.at(g), kPerGender, static_cast<unsigned>(g));
    for (const GermanCase& c : german_cases())
      expect_frame("de", c.frame, nouns, c.article.at(g), std::string(c.what) + " " + g);
  }
}

// A noun written in capitals takes the gender of the noun it stands for
// ("eine CD", "einen BH"), which the dictionary gives: "eins" is a count
// said alone, never right before a noun, and capitals that could be a Roman
// numeral ("CD", "MD") stay letters.
TEST(LexiconTables, GermanAbbreviationsTakeTheArticle) {
  const GermanLexicon& lex = german();
  // A unit ("1 TB") is read as its word: not what this is about.
  const auto kept_as_letters = [](const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
      if (tn("Es waren 2 " + w + ".", "de") == "Es waren zwei " + w + ".") out.push_back(w);
    }
    return out;
  };
  for (const char g : {'m', 'f', 'n'}) {
    const std::vector<std::string> words =
        kept_as_letters(draw_words(lex.abbreviations.at(g), kPerGender / 2, static_cast<unsigned>(g) + 41));
    ASSERT_GT(words.size(), 30u) << g;
    for (const GermanCase& c : german_cases())
      expect_frame("de", c.frame, words, c.article.at(g), std::string("abbreviation ") + c.what + " " + g);
  }
}

// The object of a finite verb the dictionary gives as taking one is in the
// accusative, right after the verb or after its subject.
TEST(LexiconTables, GermanObjectOfAVerb) {
  const GermanLexicon& lex = german();
  const std::vector<std::string> verbs = draw_words(book_accusative_forms().presents, kPerGender, 7);
  ASSERT_FALSE(verbs.empty());
  const std::map<char, std::string> accusative = {{'m', "einen"}, {'f', "eine"}, {'n', "ein"}};
  for (const char g : {'m', 'f', 'n'}) {
    const std::vector<std::string> nouns = draw_words(lex.nouns.at(g), kPerGender, static_cast<unsigned>(g) + 1);
    std::size_t right = 0, total = 0;
    for (std::size_t i = 0; i < nouns.size(); ++i) {
      const std::string& verb = verbs[i % verbs.size()];
      for (const auto& [written, spoken] : std::vector<std::pair<std::string, std::string>>{
               {"Sie " + verb + " 1 " + nouns[i] + ".", "Sie " + verb + " " + accusative.at(g) + " " + nouns[i] + "."},
               {"Dann " + verb + " er 1 " + nouns[i] + ".",
                "Dann " + verb + " er " + accusative.at(g) + " " + nouns[i] + "."}}) {
        const std::string got = tn(written, "de");
        EXPECT_EQ(got, spoken) << "de object " << g << ": " << written;
        right += got == spoken;
        ++total;
      }
    }
    std::cout << "[lexicon] de object of a verb " << g << ": " << right << " of " << total << " read right\n";
  }
}

// A four-digit number before a plural is a count, not a year.
TEST(LexiconTables, GermanCountBeforeAPlural) {
  const std::vector<std::string> plurals = draw_words(german().plurals, kPerGender, 11);
  expect_frame("de", {"Das Stadion fasst 1500 {}.", "Das Stadion fasst eintausendfünfhundert {}."}, plurals, "",
               "count");
  expect_frame("de", {"Es kamen 1999 {}.", "Es kamen eintausendneunhundertneunundneunzig {}."}, plurals, "",
               "count");
}

// A noun whose plural is its singular ("Weltmeister", "Zimmer") after a
// form of sein, werden or bleiben in the singular agrees with the singular
// subject: nothing counts it, and a number before it is a year ("er wurde
// 1954 Weltmeister"). The same noun is counted after a plural verb of the
// same kind and after a verb that takes an object.
TEST(LexiconTables, GermanYearBeforeAPredicateNoun) {
  const GermanLexicon& lex = german();
  std::vector<std::string> nouns;
  for (const char g : {'m', 'f', 'n'}) {
    if (lex.same_in_plural.count(g) == 0) continue;
    for (const std::string& w : draw_words(lex.same_in_plural.at(g), kPerGender / 2, static_cast<unsigned>(g) + 47))
      nouns.push_back(w);
  }
  ASSERT_GT(nouns.size(), 100u);
  for (const LexiconFrame& f : std::vector<LexiconFrame>{
           {"Er wurde 1954 {}.", "Er wurde neunzehnhundertvierundfünfzig {}."},
           {"Sie war 1980 {} in Bonn.", "Sie war neunzehnhundertachtzig {} in Bonn."},
           {"Damals blieb er 1923 {}.", "Damals blieb er neunzehnhundertdreiundzwanzig {}."},
           {"Er ist 1999 {} geworden.", "Er ist neunzehnhundertneunundneunzig {} geworden."},
       }) {
    expect_frame("de", f, nouns, "", "year");
  }
  for (const LexiconFrame& f : std::vector<LexiconFrame>{
           {"Es waren 1954 {}.", "Es waren eintausendneunhundertvierundfünfzig {}."},
           {"Dort sind 1500 {}.", "Dort sind eintausendfünfhundert {}."},
       }) {
    expect_frame("de", f, nouns, "", "count");
  }
  const std::vector<std::string> verbs = draw_words(book_accusative_forms().presents, kPerGender, 53);
  std::size_t right = 0;
  for (std::size_t i = 0; i < nouns.size(); ++i) {
    const std::string written = "Sie " + verbs[i % verbs.size()] + " 1500 " + nouns[i] + ".";
    const std::string spoken = "Sie " + verbs[i % verbs.size()] + " eintausendfünfhundert " + nouns[i] + ".";
    const std::string got = tn(written, "de");
    EXPECT_EQ(got, spoken) << "de count after a verb: " << written;
    right += got == spoken;
  }
  std::cout << "[lexicon] de count after a verb: " << right << " of " << nouns.size() << " read right\n";
}

// The sentences the faults were found with: nouns no list or ending knew,
// objects of verbs no list held, names in the genitive, counts of years.
TEST(LexiconTables, ReportedSentences) {
  check("de", {{"gender and case",
                {
                    {"Er hob 1 Hand.", "Er hob eine Hand."},
                    {"Da stand 1 Gans.", "Da stand eine Gans."},
                    {"Dort war 1 Wand.", "Dort war eine Wand."},
                    {"Wir kochen 1 Topf Suppe.", "Wir kochen einen Topf Suppe."},
                    {"Es gab 1 Stadt am Fluss.", "Es gab eine Stadt am Fluss."},
                    {"Dort stand 1 Baum.", "Dort stand ein Baum."},
                    {"Gestern kaufte er 1 Hund.", "Gestern kaufte er einen Hund."},
                }},
               {"genitive of a regnal number",
                {
                    {"Die Herrschaft Karls V. endete.", "Die Herrschaft Karls des Fünften endete."},
                    {"Nach dem Tod Ludwigs XIV. kam die Regentschaft.",
                     "Nach dem Tod Ludwigs des Vierzehnten kam die Regentschaft."},
                    {"Das Reich Katharinas II. wuchs.", "Das Reich Katharinas der Zweiten wuchs."},
                    {"Der Papst Pius XII. starb 1958.", "Der Papst Pius der Zwölfte starb neunzehnhundertachtundfünfzig."},
                    {"Richard III. war König.", "Richard der Dritte war König."},
                }},
               {"year or count",
                {
                    {"Das Stadion fasst 1500 Zuschauer.", "Das Stadion fasst eintausendfünfhundert Zuschauer."},
                    {"Er kam 1500 nach Rom.", "Er kam fünfzehnhundert nach Rom."},
                    {"Sie traf 1990 Helmut Kohl.", "Sie traf neunzehnhundertneunzig Helmut Kohl."},
                    {"Er wurde 1954 Weltmeister.", "Er wurde neunzehnhundertvierundfünfzig Weltmeister."},
                }},
               {"an abbreviation after one",
                {
                    {"Er hat 1 CD gekauft.", "Er hat eine CD gekauft."},
                }}});
  check("fr", {{"gender",
                {
                    {"Il a 1 squelette.", "Il a un squelette."},
                    {"Il a vu 21 squelettes.", "Il a vu vingt et un squelettes."},
                    {"Il a vu 1 perdrix.", "Il a vu une perdrix."},
                }}});
  check("es", {{"gender",
                {
                    {"Está en 1 cárcel.", "Está en una cárcel."},
                    {"Habla 1 idioma.", "Habla un idioma."},
                    {"Hay 21 cárceles.", "Hay veintiuna cárceles."},
                    {"Habla 21 idiomas.", "Habla veintiún idiomas."},
                }}});
}

// ---- French: the Hunspell dictionary ----

TEST(LexiconTables, FrenchGender) {
  const auto nouns = french_nouns();
  ASSERT_GT(nouns.at('m').size(), 5000u);
  ASSERT_GT(nouns.at('f').size(), 5000u);
  const std::map<char, std::vector<std::string>> words = {
      {'m', {"un", "vingt et un", "quatre-vingt-un", "trente et un", "cinq cent un", "mille un"}},
      {'f', {"une", "vingt et une", "quatre-vingt-une", "trente et une", "cinq cent une", "mille une"}}};
  for (const char g : {'m', 'f'}) {
    const std::vector<std::string> singular = draw_words(nouns.at(g), kPerGender, static_cast<unsigned>(g));
    std::vector<std::string> plural;
    for (const std::string& w : singular) plural.push_back(w + "s");
    const std::string what = std::string("gender ") + g;
    expect_frame("fr", {"Il a 1 {}.", "Il a {a} {}."}, singular, words.at(g)[0], what);
    expect_frame("fr", {"Il a vu 21 {}.", "Il a vu {a} {}."}, plural, words.at(g)[1], what);
    expect_frame("fr", {"Il a vendu 81 {}.", "Il a vendu {a} {}."}, plural, words.at(g)[2], what);
    expect_frame("fr", {"Nous avons 31 {}.", "Nous avons {a} {}."}, plural, words.at(g)[3], what);
    expect_frame("fr", {"Ils ont vendu 501 {}.", "Ils ont vendu {a} {}."}, plural, words.at(g)[4], what);
    expect_frame("fr", {"Il en reste 1001 {}.", "Il en reste {a} {}."}, plural, words.at(g)[5], what);
  }
}

// ---- Spanish: Apertium's analyser and generator ----

struct SpanishNoun {
  std::string singular, plural;
};

std::map<char, std::vector<SpanishNoun>> spanish_nouns() {
  std::vector<std::string> words;
  const std::regex plain("^[a-zñáéíóúü]{3,}$");
  for (const std::string& w : lexicon_lines(VOXLET_ES_WORDS)) {
    // A feminine noun that opens with a stressed "a" takes "un" as well as
    // "una" ("un águila"): the frames below hold one reading, so none is drawn.
    if (std::regex_match(w, plain) && w[0] != 'a' && w.rfind("á", 0) != 0 && w.rfind("ha", 0) != 0 &&
        w.rfind("há", 0) != 0)
      words.push_back(w);
  }
  words = draw_words(words, 6000, 3);
  const std::vector<std::string> analyses =
      grammars::run_lt_proc(VOXLET_LT_PROC, grammars::shell_quoted(VOXLET_ES_ANALYSER), words);
  // "^mesa/mesa<n><f><sg>$": every reading a noun of the one gender, in
  // the singular, its own lemma.
  const std::regex noun(R"(^\^([^/]+)/([^/<]+)<n><(m|f)><sg>\$$)");
  std::vector<std::pair<std::string, char>> found;
  for (const std::string& a : analyses) {
    std::smatch m;
    if (std::regex_match(a, m, noun) && m[1].str() == m[2].str()) found.push_back({m[1].str(), m[3].str()[0]});
  }
  std::vector<std::string> requests;
  for (const auto& [w, g] : found) requests.push_back("^" + w + "<n><" + g + "><pl>$");
  const std::vector<std::string> plurals =
      grammars::run_lt_proc(VOXLET_LT_PROC, "-g " + grammars::shell_quoted(VOXLET_ES_GENERATOR), requests);
  // A number before a month's name is a day of it ("1 mayo", "primero de
  // mayo"), not a count.
  const std::set<std::string> months = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                        "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  std::map<char, std::vector<SpanishNoun>> out;
  for (std::size_t i = 0; i < found.size() && i < plurals.size(); ++i) {
    if (std::regex_match(plurals[i], plain) && months.count(found[i].first) == 0)
      out[found[i].second].push_back({found[i].first, plurals[i]});
  }
  return out;
}

TEST(LexiconTables, SpanishGender) {
  const auto nouns = spanish_nouns();
  ASSERT_GT(nouns.at('m').size(), 100u);
  ASSERT_GT(nouns.at('f').size(), 100u);
  const std::map<char, std::vector<std::string>> words = {{'m', {"un", "veintiún", "treinta y un", "quinientos"}},
                                                          {'f', {"una", "veintiuna", "treinta y una", "quinientas"}}};
  for (const char g : {'m', 'f'}) {
    std::vector<std::string> singular, plural;
    for (const SpanishNoun& n : nouns.at(g)) {
      if (singular.size() == kPerGender) break;
      singular.push_back(n.singular);
      plural.push_back(n.plural);
    }
    const std::string what = std::string("gender ") + g;
    expect_frame("es", {"Hay 1 {}.", "Hay {a} {}."}, singular, words.at(g)[0], what);
    expect_frame("es", {"Compró 1 {}.", "Compró {a} {}."}, singular, words.at(g)[0], what);
    expect_frame("es", {"Pintó 1 {}.", "Pintó {a} {}."}, singular, words.at(g)[0], what);
    expect_frame("es", {"Hay 21 {}.", "Hay {a} {}."}, plural, words.at(g)[1], what);
    expect_frame("es", {"Vimos 31 {}.", "Vimos {a} {}."}, plural, words.at(g)[2], what);
    expect_frame("es", {"Tiene 500 {}.", "Tiene {a} {}."}, plural, words.at(g)[3], what);
  }
}

// ---- shapes before nouns ----

// Four numbers to 255 joined by dots, the same on every run; half of them
// with every group after the first of three digits, the shape a number
// grouped in thousands with dots also has ("154.215.193.144").
std::vector<std::string> addresses(std::size_t n) {
  std::mt19937 rng(kSeed + 17);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string a = std::to_string(rng() % 256);
    for (int k = 0; k < 3; ++k) a += "." + std::to_string(i % 2 == 0 ? 100 + rng() % 156 : rng() % 256);
    out.push_back(a);
  }
  return out;
}

// An address is read as one whatever word follows it: the classes that read
// a number with the noun after it, or as the label of the noun before it,
// must not take it for a number grouped in thousands. The address alone is
// the oracle.
TEST(LexiconTables, AnAddressBeforeANounStaysAnAddress) {
  struct Frame {
    const char* lang;
    const char* written;  // "{x}" the address, "{}" the noun
  };
  const auto fill = [](std::string text, const std::string& x, const std::string& noun) {
    for (std::size_t at; (at = text.find("{x}")) != std::string::npos;) text.replace(at, 3, x);
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, noun);
    return text;
  };
  std::map<std::string, std::vector<std::string>> nouns;
  for (const auto& [g, words] : french_nouns()) {
    for (const std::string& w : draw_words(words, kPerGender / 2, static_cast<unsigned>(g) + 23)) {
      nouns["fr"].push_back(w);
      nouns["fr"].push_back(w + "s");
    }
  }
  for (const auto& [g, words] : spanish_nouns()) {
    for (std::size_t i = 0; i < words.size() && i < kPerGender / 2; ++i) {
      nouns["es"].push_back(words[i].singular);
      nouns["es"].push_back(words[i].plural);
    }
  }
  for (const auto& [g, words] : german().nouns) {
    for (const std::string& w : draw_words(words, kPerGender / 3, static_cast<unsigned>(g) + 29)) nouns["de"].push_back(w);
  }
  for (const std::string& w : draw_words(german().plurals, kPerGender / 3, 31)) nouns["de"].push_back(w);
  const std::vector<Frame> frames = {
      {"fr", "Nous avons noté {x} {} hier."}, {"fr", "Voir la page {x} {} demain."},
      {"es", "Anotamos {x} {} hoy."},         {"es", "Ver la tabla {x} {} hoy."},
      {"de", "Wir notierten {x} {} gestern."}, {"de", "Siehe den Abschnitt {x} {} unten."},
  };
  const std::vector<std::string> xs = addresses(40);
  for (const Frame& f : frames) {
    const std::vector<std::string>& ns = nouns.at(f.lang);
    ASSERT_GT(ns.size(), 100u) << f.lang;
    std::size_t right = 0, total = 0;
    for (std::size_t i = 0; i < ns.size(); ++i) {
      const std::string& x = xs[i % xs.size()];
      const std::string written = fill(f.written, x, ns[i]);
      const std::string alone = tn(x, f.lang);
      const std::string want = fill(f.written, alone, ns[i]);
      const std::string got = tn(written, f.lang);
      EXPECT_EQ(got, want) << f.lang << ": " << written;
      right += got == want;
      ++total;
    }
    std::cout << "[lexicon] " << f.lang << " address before a noun \"" << f.written << "\": " << right << " of "
              << total << " read right\n";
  }
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
