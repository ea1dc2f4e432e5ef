// German case from what a verb governs, in sentences of every form of the
// verb: the case a preposition's object takes as Ding states it anywhere,
// dative objects and a dative person before an accusative thing, the modal
// verbs that take an object of their own, a span of time after "in" and
// "vor", a direction the dictionary's English side reads as "into", and an
// adverb of degree before an adjective. The words come from Ding and
// Hunspell by the tests' own reader (german_test_words.h), drawn with a
// fixed seed; the expected article comes from the article table below.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/testdata/german_test_words.h"
#include "voxlet/itn/fst/lexicon_frames.h"
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

constexpr std::size_t kDrawn = 200;

// "ein" before a noun of each gender: accusative, dative, nominative.
std::string article_of(char c, char gender) { return german_one(c == 'a' || c == 'd' ? c : 'n', gender); }

using GovNoun = GermanDrawnNoun;

std::vector<GovNoun> gov_nouns(std::size_t n, unsigned salt) { return german_nouns_of_each_gender(n, salt); }

void expect_read(const std::string& what, const std::vector<std::pair<std::string, std::string>>& cases) {
  expect_german_readings("government", what, cases);
}

// The third person present of a verb: as the dictionary lists it, or a weak
// verb's from its listed participle ("gewartet": "wartet").
std::string present_of(const std::string& infinitive) {
  const auto& forms = german_government_words().forms;
  const auto f = forms.find(infinitive);
  if (f == forms.end()) return "";
  if (!f->second.present.empty()) return f->second.present;
  const std::string& p = f->second.participle;
  if (infinitive.size() < 5 || infinitive.compare(infinitive.size() - 2, 2, "en") != 0) return "";
  const std::string stem = infinitive.substr(0, infinitive.size() - 2);
  if (p == "ge" + stem + "t") return stem + "t";
  if (p == "ge" + stem + "et") return stem + "et";
  return "";
}

std::string past_of(const std::string& infinitive) {
  const auto& forms = german_government_words().forms;
  const auto f = forms.find(infinitive);
  return f == forms.end() ? "" : f->second.past;
}

std::string participle_of(const std::string& infinitive) {
  const auto& forms = german_government_words().forms;
  const auto f = forms.find(infinitive);
  return f == forms.end() ? "" : f->second.participle;
}

std::string plural_past(const std::string& past) { return past + (past.back() == 'e' ? "n" : "en"); }

// A finite form and the particle a separable verb sends to the end of the
// clause: "kommt an": "kommt", " an".
std::pair<std::string, std::string> finite(const std::string& form) {
  const std::size_t space = form.find(' ');
  if (space == std::string::npos) return {form, ""};
  return {form.substr(0, space), form.substr(space)};
}

// Every form of a verb whose preposition's object takes the case Ding
// states: present, past, plural past, the perfect's participle and the
// future's infinitive, the adverb standing or not.
TEST(GermanGovernment, EveryFormOfAVerbTakesTheCaseItsEntriesState) {
  std::vector<GermanGovernmentWords::Pair> pairs;
  for (const auto& p : german_government_words().stated) {
    if (!present_of(p.infinitive).empty() || !past_of(p.infinitive).empty()) pairs.push_back(p);
  }
  ASSERT_GT(pairs.size(), 80u);
  std::mt19937 rng(kSeed + 401);
  std::shuffle(pairs.begin(), pairs.end(), rng);
  const std::vector<GovNoun> nouns = gov_nouns(kDrawn, 402);
  std::vector<std::pair<std::string, std::string>> present, past, plural, perfect, future;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const auto& v = pairs[i % pairs.size()];
    const GovNoun& n = nouns[i];
    const std::string art = article_of(v.accusative ? 'a' : 'd', n.gender);
    const std::string self = v.reflexive ? " sich" : "", us = v.reflexive ? " uns" : "";
    const auto add = [&](auto& to, const std::string& head, const std::string& tail) {
      to.push_back({head + " " + v.preposition + " 1 " + n.word + tail + ".",
                    head + " " + v.preposition + " " + art + " " + n.word + tail + "."});
    };
    // A separable verb's finite form, its particle at the end ("schreibt
    // ... um"), is drawn in the test of separable verbs below.
    if (const auto [f, particle] = finite(present_of(v.infinitive)); !f.empty() && particle.empty())
      add(present, "Er " + f + self, particle);
    if (const auto [f, particle] = finite(past_of(v.infinitive)); !f.empty() && particle.empty()) {
      add(past, "Sie " + f + self, particle);
      add(plural, "Wir " + plural_past(f) + us, particle);
    }
    if (const std::string f = participle_of(v.infinitive); !f.empty()) add(perfect, "Sie hat" + self, " " + f);
    add(future, "Er wird" + self + " bald", " " + v.infinitive);
  }
  expect_read("governed object after the present", present);
  expect_read("governed object after the past", past);
  expect_read("governed object after the plural past", plural);
  expect_read("governed object before the participle", perfect);
  expect_read("governed object before the future's infinitive", future);
}

// "jdm. helfen": the verb's only object is in the dative. "jdm. etw.
// geben": a dative person, then an accusative thing. A separable verb whose
// particle ends the clause ("steht einem Fest bevor") is drawn in the test
// after this one.
TEST(GermanGovernment, DativeObjectsAndTwoObjects) {
  std::vector<std::string> dative, two;
  for (const std::string& v : german_government_words().dative_only) {
    if (!present_of(v).empty() && finite(present_of(v)).second.empty()) dative.push_back(v);
  }
  for (const std::string& v : german_government_words().two_objects) {
    if (!present_of(v).empty() || !past_of(v).empty()) two.push_back(v);
  }
  ASSERT_GE(dative.size(), 5u);
  ASSERT_GT(two.size(), 20u);
  dative = draw_words(dative, kDrawn, 411);
  two = draw_words(two, kDrawn, 412);
  const std::vector<GovNoun> first = gov_nouns(kDrawn, 413), second = gov_nouns(kDrawn + 1, 414);
  std::vector<std::pair<std::string, std::string>> one, both;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const GovNoun& a = first[i];
    const GovNoun& b = second[(i * 7 + 3) % kDrawn];
    const auto [d, d_particle] = finite(present_of(dative[i % dative.size()]));
    one.push_back({"Er " + d + " 1 " + a.word + d_particle + ".",
                   "Er " + d + " " + article_of('d', a.gender) + " " + a.word + d_particle + "."});
    const std::string& t = two[i % two.size()];
    const auto [v, particle] = finite(past_of(t).empty() ? present_of(t) : past_of(t));
    both.push_back({"Er " + v + " 1 " + a.word + " 1 " + b.word + particle + ".",
                    "Er " + v + " " + article_of('d', a.gender) + " " + a.word + " " + article_of('a', b.gender) + " " +
                        b.word + particle + "."});
  }
  expect_read("dative object", one);
  expect_read("dative person and accusative thing", both);
}

// A separable verb's finite form with its particle at the end of the
// clause: whose only object is a dative one ("Er steht einem Fest bevor",
// "Er lauert einem Dieb auf"), and whose preposition takes the case its
// entry states ("Er schreibt das Haus auf einen Sohn um"). Not read yet:
// the form alone is another verb's ("steht", "schreibt"), and the grammar
// would need a copy of the noun phrase for each particle to wait for it.
TEST(GermanGovernment, DISABLED_ASeparableVerbsObjectWithItsParticleAtTheEnd) {
  std::vector<std::pair<std::string, std::string>> governed;
  std::size_t k = 0;
  const std::vector<GovNoun> some = gov_nouns(kDrawn, 417);
  for (const auto& p : german_government_words().stated) {
    const auto [f, particle] = finite(present_of(p.infinitive));
    if (f.empty() || particle.empty() || governed.size() >= kDrawn) continue;
    const GovNoun& n = some[k++ % some.size()];
    const std::string head = "Er " + f + (p.reflexive ? " sich " : " ") + p.preposition + " ";
    governed.push_back({head + "1 " + n.word + particle + ".",
                        head + article_of(p.accusative ? 'a' : 'd', n.gender) + " " + n.word + particle + "."});
  }
  expect_read("governed object of a separable verb", governed);
  std::vector<std::string> dative;
  for (const std::string& v : german_government_words().dative_only) {
    if (!finite(present_of(v)).second.empty()) dative.push_back(v);
  }
  ASSERT_GE(dative.size(), 5u);
  dative = draw_words(dative, kDrawn, 415);
  const std::vector<GovNoun> nouns = gov_nouns(kDrawn, 416);
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const GovNoun& a = nouns[i];
    const auto [d, particle] = finite(present_of(dative[i % dative.size()]));
    cases.push_back({"Er " + d + " 1 " + a.word + particle + ".",
                     "Er " + d + " " + article_of('d', a.gender) + " " + a.word + particle + "."});
  }
  expect_read("dative object of a separable verb", cases);
}

// The modal verbs that take an object of their own, with no infinitive
// after it ("Ich möchte einen Kaffee").
TEST(GermanGovernment, AModalVerbTakesItsOwnObject) {
  const std::vector<std::pair<std::string, std::string>> modal = {
      {"Ich", "möchte"}, {"Du", "möchtest"}, {"Wir", "möchten"}, {"Ihr", "möchtet"}, {"Er", "will"}, {"Du", "willst"},
      {"Sie", "wollte"}, {"Wir", "wollten"}, {"Ich", "mag"},     {"Du", "magst"},    {"Er", "mochte"}, {"Sie", "möchte"}};
  const std::vector<GovNoun> nouns = gov_nouns(kDrawn, 421);
  const std::vector<std::string> adverbs = draw_words(german_test_words().adverbs, kDrawn, 422);
  std::vector<std::pair<std::string, std::string>> plain, after_adverb;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const auto& [who, m] = modal[i % modal.size()];
    const GovNoun& n = nouns[i];
    const std::string art = article_of('a', n.gender);
    plain.push_back({who + " " + m + " 1 " + n.word + ".", who + " " + m + " " + art + " " + n.word + "."});
    const std::string& a = adverbs[i];
    after_adverb.push_back({who + " " + m + " " + a + " 1 " + n.word + ".", who + " " + m + " " + a + " " + art + " " + n.word + "."});
  }
  expect_read("object of a modal verb", plain);
  expect_read("object of a modal verb after an adverb", after_adverb);
}

// A span of time after "in" or "vor" is in the dative, after a verb of
// motion too ("kommt in einer Stunde", "kam vor einer Woche").
TEST(GermanGovernment, ASpanOfTimeAfterInOrVorIsDative) {
  const auto& spans = german_government_words().time_spans;
  ASSERT_GT(spans.size(), 20u);
  std::vector<std::string> words;
  std::map<std::string, char> gender;
  for (const auto& [w, g] : spans) {
    words.push_back(w);
    gender[w] = g;
  }
  words = draw_words(words, kDrawn, 431);
  const std::vector<std::string> heads = {"Der Zug kommt in", "Er kam vor", "Sie ging vor", "Wir fahren in",
                                          "Das Paket kam in", "Er war vor", "Ich bin in", "Sie lief vor"};
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const std::string& w = words[i % words.size()];
    const std::string& h = heads[i % heads.size()];
    cases.push_back({h + " 1 " + w + ".", h + " " + article_of('d', gender[w]) + " " + w + "."});
  }
  expect_read("span of time after in or vor", cases);
}

// A verb the dictionary reads as putting something into or onto a thing
// takes the accusative after "in" and "auf", in the present and the past.
TEST(GermanGovernment, ADirectionTakesTheAccusative) {
  std::vector<GermanGovernmentWords::Toward> into;
  for (const auto& t : german_government_words().into) {
    if (!present_of(t.verb).empty() || !past_of(t.verb).empty()) into.push_back(t);
  }
  ASSERT_GT(into.size(), 10u);
  const std::vector<GovNoun> nouns = gov_nouns(kDrawn, 441);
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const auto& t = into[(i * 13) % into.size()];
    const std::string& v = t.verb;
    const auto [f, particle] =
        finite((i % 2 == 0 && !past_of(v).empty()) || present_of(v).empty() ? past_of(v) : present_of(v));
    const GovNoun& n = nouns[i];
    // The verb's own object where its entry has one ("füllt das Ding in
    // ... ein"), none where the subject goes ("bricht in ... ein").
    const std::string head = "Er " + f + (t.object ? " das Ding " : " ") + t.preposition;
    cases.push_back({head + " 1 " + n.word + particle + ".",
                     head + " " + article_of('a', n.gender) + " " + n.word + particle + "."});
  }
  expect_read("direction into or onto a thing", cases);
}

// Any adverb Ding tags may stand before an adjective of the noun phrase
// ("1 sehr guten Apfel"): the article is still the noun's.
TEST(GermanGovernment, AnAdverbBeforeTheAdjective) {
  const auto& adjectives = german_adjectives();
  std::vector<std::string> stems;
  for (const auto& [stem, forms] : adjectives) stems.push_back(stem);
  stems = draw_words(stems, kDrawn, 451);
  const std::vector<std::string> adverbs = draw_words(german_test_words().adverbs, kDrawn, 452);
  const std::vector<GovNoun> nouns = gov_nouns(kDrawn, 453);
  struct Place {
    char c;
    std::string before, after;
  };
  const std::vector<Place> places = {{'n', "Dort stand ", "."}, {'a', "Sie aß ", "."}, {'d', "Er kam mit ", "."},
                                     {'a', "Sie hat ", " gekauft."}};
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t i = 0; i < kDrawn; ++i) {
    const Place& p = places[i % places.size()];
    const GovNoun& n = nouns[i];
    const std::string ending = p.c == 'd' ? "en" : n.gender == 'f' ? "e" : n.gender == 'n' ? "es" : p.c == 'n' ? "er" : "en";
    const std::string& adj = adjectives.at(stems[i % stems.size()]).at(ending);
    const std::string phrase = adverbs[i] + " " + adj + " " + n.word;
    cases.push_back({p.before + "1 " + phrase + p.after, p.before + article_of(p.c, n.gender) + " " + phrase + p.after});
  }
  expect_read("adverb before the adjective", cases);
}

// Readings known to be wrong, with the one the article table gives.
TEST(GermanGovernment, KnownWrongReadingsAreRejected) {
  struct Known {
    const char *written, *wrong, *right;
  };
  const std::vector<Known> known = {
      {"Er wartete auf 1 Freund.", "Er wartete auf einem Freund.", "Er wartete auf einen Freund."},
      {"Ich dachte an 1 Urlaub.", "Ich dachte an einem Urlaub.", "Ich dachte an einen Urlaub."},
      {"Er hilft 1 Kind.", "Er hilft ein Kind.", "Er hilft einem Kind."},
      {"Ich möchte 1 Kaffee.", "Ich möchte ein Kaffee.", "Ich möchte einen Kaffee."},
      {"Der Zug kommt in 1 Stunde.", "Der Zug kommt in eine Stunde.", "Der Zug kommt in einer Stunde."},
      {"Er gab 1 Kind 1 Apfel.", "Er gab ein Kind ein Apfel.", "Er gab einem Kind einen Apfel."},
      {"Sie aß 1 sehr guten Apfel.", "Sie aß eins sehr guten Apfel.", "Sie aß einen sehr guten Apfel."},
  };
  for (const Known& k : known) {
    const std::string got = tn(k.written, "de");
    EXPECT_NE(got, k.wrong);
    EXPECT_EQ(got, k.right);
  }
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
