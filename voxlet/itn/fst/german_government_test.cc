// German case from what governs the noun phrase, judged by a grammar book's
// tables written by hand (testdata/german_grammar_book.h): the case a verb
// fixes for its preposition's object, dative objects and a dative person
// before an accusative thing, prepositions of one case, a place that is a
// direction after a verb of placement or motion and a place that is where
// something is, the object after an adverb and the subject after a fronted
// one. Verbs' forms and nouns' forms come from Morphy, drawn with a fixed
// seed, separable verbs among the others, with no draw left out for what
// the grammar reads. Each draw is read and scored: the score is held where
// it stands today (the second number of each score), and the misses are
// printed by kind.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/lexicon_frames.h"
#include "voxlet/itn/fst/sentence_tables.h"
#include "voxlet/itn/fst/testdata/german_grammar_book.h"

namespace voxlet::itn::fst::tables {
namespace {

constexpr std::size_t kBookDraws = 240;

// A sentence "head 1 noun tail" whose "1" is read as the article of any case
// and gender.
BookDraw phrase_draw(const std::string& head, const MorphyNoun& noun, char c, const std::string& tail) {
  const std::string form = noun.forms[book_case_index(c)];
  return {head + "1 " + form + tail, c, noun.gender,
          [=](char cc, char g) { return head + german_one(cc, g) + " " + form + tail; }};
}

template <typename T>
const T& nth(const std::vector<T>& v, std::size_t i) {
  return v[i % v.size()];
}

// The tests' own reader of Morphy: today's spelling, and a separable verb's
// particle apart where the table marks it.
TEST(GermanGovernment, TheReaderGivesTheFormsGermanWrites) {
  struct Spelling {
    const char *old_spelling, *infinitive, *now;
  };
  const std::vector<Spelling> spellings = {
      {"läßt", "lassen", "lässt"},   {"ließ", "lassen", "ließ"},     {"ißt", "essen", "isst"},
      {"aß", "essen", "aß"},         {"wußte", "wissen", "wusste"},  {"gewußt", "wissen", "gewusst"},
      {"paßt", "passen", "passt"},   {"goß", "gießen", "goss"},      {"gießt", "gießen", "gießt"},
      {"schloß", "schließen", "schloss"}, {"grüßt", "grüßen", "grüßt"}, {"stößt", "stoßen", "stößt"},
  };
  for (const Spelling& s : spellings) EXPECT_EQ(book_spelling(s.old_spelling, s.infinitive), s.now) << s.old_spelling;
  const BookVerb take_part = book_verb("teil|nehmen");
  EXPECT_EQ(take_part.present, "nimmt");
  EXPECT_EQ(take_part.past, "nahm");
  EXPECT_EQ(take_part.particle, " teil");
  EXPECT_EQ(take_part.participle, "teilgenommen");
  EXPECT_EQ(take_part.infinitive, "teilnehmen");
  const BookVerb leave = book_verb("überlassen");
  EXPECT_EQ(leave.present, "überlässt");
  EXPECT_EQ(leave.particle, "");
}

// Every form of a verb whose preposition's object takes the case the verb
// fixes: present and past with the particle at the end, the perfect's
// participle and the infinitive after a modal verb.
TEST(GermanGovernment, AVerbFixesTheCaseOfItsPrepositionsObject) {
  std::vector<std::pair<BookGoverned, BookVerb>> verbs;
  for (const BookGoverned& g : book_governed()) {
    const BookVerb v = book_verb(g.verb);
    EXPECT_TRUE(v.whole()) << "Morphy lacks a form of " << g.verb;
    if (v.whole()) verbs.push_back({g, v});
  }
  std::shuffle(verbs.begin(), verbs.end(), std::mt19937(kSeed + 501));
  const std::vector<MorphyNoun> nouns = book_nouns(kBookDraws, 502);
  std::vector<BookDraw> present, past, perfect, modal;
  for (std::size_t i = 0; i < kBookDraws; ++i) {
    const auto& [g, v] = nth(verbs, i);
    const MorphyNoun& n = nouns[i];
    const std::string self = g.reflexive ? " sich " : " ";
    const std::string p = std::string(g.preposition) + " ";
    present.push_back(phrase_draw("Er " + v.present + self + p, n, g.grammatical_case, v.particle + "."));
    past.push_back(phrase_draw("Wir " + v.plural_past + (g.reflexive ? " uns " : " ") + p, n, g.grammatical_case,
                               v.particle + "."));
    if (i % 2 == 0) past.back() = phrase_draw("Sie " + v.past + self + p, n, g.grammatical_case, v.particle + ".");
    perfect.push_back(phrase_draw("Sie hat" + self + p, n, g.grammatical_case, " " + v.participle + "."));
    modal.push_back(phrase_draw("Er will" + self + "bald " + p, n, g.grammatical_case, " " + v.infinitive + "."));
  }
  score_book_draws("governed object after the present", present, 166);
  score_book_draws("governed object after the past", past, 163);
  score_book_draws("governed object before the participle", perfect, 165);
  score_book_draws("governed object before the infinitive", modal, 168);
}

// "Er hilft einem Kind": the verb's only object, in the dative. "Er gab
// einem Kind einen Apfel": a dative person, then an accusative thing.
TEST(GermanGovernment, DativeObjectsAndTwoObjects) {
  const std::vector<BookVerb> dative = book_verbs(book_dative_verbs());
  const std::vector<BookVerb> two = book_verbs(book_two_object_verbs());
  const std::vector<MorphyNoun> first = book_nouns(kBookDraws, 511), second = book_nouns(kBookDraws, 512);
  std::vector<BookDraw> one, modal, person, thing;
  for (std::size_t i = 0; i < kBookDraws; ++i) {
    const BookVerb& d = nth(dative, i * 7);
    const MorphyNoun& a = first[i];
    const MorphyNoun& b = second[i];
    one.push_back(phrase_draw("Er " + (i % 2 == 0 ? d.present : d.past) + " ", a, 'd', d.particle + "."));
    modal.push_back(phrase_draw("Kannst du ", a, 'd', " " + d.infinitive + "?"));
    const BookVerb& t = nth(two, i * 5);
    const std::string head = "Er " + (i % 2 == 0 ? t.present : t.past) + " ";
    const std::string thing_said = german_one('a', b.gender) + " " + b.forms[1];
    person.push_back(phrase_draw(head, a, 'd', " 1 " + b.forms[1] + t.particle + "."));
    person.back().said = [=](char c, char g) {
      return head + german_one(c, g) + " " + a.forms[2] + " " + thing_said + t.particle + ".";
    };
    const std::string person_said = german_one('d', a.gender) + " " + a.forms[2];
    thing.push_back(phrase_draw(head + "1 " + a.forms[2] + " ", b, 'a', t.particle + "."));
    thing.back().said = [=](char c, char g) {
      return head + person_said + " " + german_one(c, g) + " " + b.forms[1] + t.particle + ".";
    };
  }
  score_book_draws("dative object", one, 112);
  score_book_draws("dative object before a modal's infinitive", modal, 88);
  score_book_draws("dative person before an accusative thing", person, 218);
  score_book_draws("accusative thing after a dative person", thing, 218);
}

// A preposition of one case gives it whatever the verb: after the object,
// and at the head of the clause.
TEST(GermanGovernment, APrepositionOfOneCase) {
  const std::vector<BookVerb> verbs = book_verbs(book_accusative_verbs());
  const std::vector<MorphyNoun> nouns = book_nouns(kBookDraws, 521);
  const auto& prepositions = book_fixed_prepositions();
  std::vector<BookDraw> after, fronted;
  for (std::size_t i = 0; i < kBookDraws; ++i) {
    const BookPreposition& p = nth(prepositions, i);
    const BookVerb& v = nth(verbs, i * 11);
    after.push_back(phrase_draw("Sie " + v.past + " das Paket " + p.word + " ", nouns[i], p.grammatical_case,
                                v.particle + "."));
    const std::string head = book_capitalized(p.word);
    fronted.push_back(phrase_draw(head + " ", nouns[(i * 13) % kBookDraws], p.grammatical_case, " kam sie nicht."));
  }
  score_book_draws("object of a preposition of one case", after, 233);
  score_book_draws("object of a preposition of one case at the head of the clause", fronted, 229);
}

// After a two-way preposition: where a verb of placement puts something and
// where a verb of motion goes, in the accusative; where a verb of position
// says something is, in the dative.
TEST(GermanGovernment, ADirectionOrAPlace) {
  const std::vector<BookVerb> placement = book_verbs(book_placement_verbs());
  const std::vector<BookVerb> motion = book_verbs(book_motion_verbs());
  const std::vector<BookVerb> position = book_verbs(book_position_verbs());
  const std::vector<std::string> two_way = {"in", "auf", "an", "über", "unter", "hinter", "neben", "vor"};
  const std::vector<MorphyNoun> nouns = book_nouns(kBookDraws, 531);
  std::vector<BookDraw> put, go, be;
  for (std::size_t i = 0; i < kBookDraws; ++i) {
    const std::string& p = nth(two_way, i);
    const MorphyNoun& n = nouns[i];
    const BookVerb& pv = nth(placement, i * 3);
    put.push_back(phrase_draw("Er " + (i % 2 == 0 ? pv.present : pv.past) + " alles " + p + " ", n, 'a',
                              pv.particle + "."));
    const BookVerb& mv = nth(motion, i * 5);
    go.push_back(phrase_draw("Sie " + (i % 2 == 0 ? mv.present : mv.past) + " gestern in ", n, 'a', mv.particle + "."));
    const BookVerb& sv = nth(position, i * 7);
    be.push_back(phrase_draw("Er " + (i % 2 == 0 ? sv.present : sv.past) + " lange " + p + " ", n, 'd',
                             sv.particle + "."));
  }
  score_book_draws("direction after a verb of placement", put, 188);
  score_book_draws("direction after a verb of motion", go, 208);
  score_book_draws("place after a verb of position", be, 236);
}

// The object after an adverb, after the subject behind a fronted adverb, and
// the subject right after the verb behind a fronted adverb.
TEST(GermanGovernment, ObjectAndSubjectAroundAnAdverb) {
  const std::vector<BookVerb> verbs = book_verbs(book_accusative_verbs());
  const std::vector<std::string> adverbs = draw_words(book_adverbs(), kBookDraws, 541);
  const std::vector<MorphyNoun> nouns = book_nouns(kBookDraws, 542);
  std::vector<BookDraw> object, behind_subject, subject;
  for (std::size_t i = 0; i < kBookDraws; ++i) {
    const BookVerb& v = nth(verbs, i * 3);
    const std::string& a = nth(adverbs, i);
    const std::string front = book_capitalized(a);
    const MorphyNoun& n = nouns[i];
    const std::string& f = i % 2 == 0 ? v.present : v.past;
    object.push_back(phrase_draw("Sie " + f + " " + a + " ", n, 'a', v.particle + "."));
    behind_subject.push_back(phrase_draw(front + " " + f + " er ", n, 'a', v.particle + "."));
    subject.push_back(phrase_draw(front + " " + f + " ", n, 'n', " das Haus" + v.particle + "."));
  }
  score_book_draws("object after an adverb", object, 223);
  score_book_draws("object after the subject behind a fronted adverb", behind_subject, 223);
  score_book_draws("subject after a fronted adverb", subject, 237);
}

// A span of time after "in" or "vor" is in the dative, after a verb of
// motion too ("kommt in einer Stunde", "kam vor einer Woche").
TEST(GermanGovernment, ASpanOfTimeAfterInOrVor) {
  const std::vector<std::string> heads = {"Der Zug kommt in ", "Er kam vor ", "Sie ging vor ", "Wir fahren in ",
                                          "Das Paket kam in ", "Er war vor ", "Ich bin in ", "Sie lief vor "};
  const auto& spans = book_time_spans();
  std::vector<BookDraw> cases;
  for (std::size_t i = 0; i < spans.size() * heads.size(); ++i) {
    const auto& [word, gender] = spans[i % spans.size()];
    const std::string head = heads[(i / spans.size() + i) % heads.size()];
    const std::string w = word;
    cases.push_back({head + "1 " + w + ".", 'd', gender, [=](char c, char g) { return head + german_one(c, g) + " " + w + "."; }});
  }
  score_book_draws("span of time after in or vor", cases, 96);
}

// The modal verbs that take an object of their own, with no infinitive
// after it ("Ich möchte einen Kaffee"), and an adverb of the table before
// an adjective of the phrase ("1 sehr guten Apfel").
TEST(GermanGovernment, AModalsObjectAndAnAdverbBeforeTheAdjective) {
  const std::vector<std::pair<std::string, std::string>> modal = {
      {"Ich", "möchte"}, {"Du", "möchtest"}, {"Wir", "möchten"}, {"Ihr", "möchtet"}, {"Er", "will"}, {"Du", "willst"},
      {"Sie", "wollte"}, {"Wir", "wollten"}, {"Ich", "mag"},     {"Du", "magst"},    {"Er", "mochte"}, {"Sie", "möchte"}};
  const std::vector<MorphyNoun> nouns = book_nouns(kBookDraws, 551);
  const std::vector<std::string> adverbs = draw_words(book_adverbs(), kBookDraws, 552);
  const auto& adjectives = morphy_words().adjectives;
  std::vector<std::string> stems;
  for (const auto& [stem, forms] : adjectives) stems.push_back(stem);
  stems = draw_words(stems, kBookDraws, 553);
  std::vector<BookDraw> plain, after_adverb, adjective;
  for (std::size_t i = 0; i < kBookDraws; ++i) {
    const auto& [who, m] = nth(modal, i);
    const MorphyNoun& n = nouns[i];
    plain.push_back(phrase_draw(who + " " + m + " ", n, 'a', "."));
    after_adverb.push_back(phrase_draw(who + " " + m + " " + nth(adverbs, i) + " ", n, 'a', "."));
    const char c = "nad"[i % 3];
    const std::string head = c == 'n' ? "Dort stand " : c == 'a' ? "Sie kaufte " : "Er kam mit ";
    const std::size_t g = n.gender == 'm' ? 0 : n.gender == 'f' ? 1 : 2;
    const std::string& adj = adjectives.at(nth(stems, i))[book_case_index(c)][g];
    const std::string phrase = "sehr " + adj + " " + n.forms[book_case_index(c)];
    adjective.push_back({head + "1 " + phrase + ".", c, n.gender,
                         [=](char cc, char gg) { return head + german_one(cc, gg) + " " + phrase + "."; }});
  }
  score_book_draws("object of a modal verb", plain, 227);
  score_book_draws("object of a modal verb after an adverb", after_adverb, 227);
  score_book_draws("adverb before the adjective", adjective, 235);
}

// Readings known to be wrong, with the one the grammar book gives.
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
