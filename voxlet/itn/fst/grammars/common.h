// The frame every language's grammars are written in: character classes, the
// tag format the driver reads, the sentence frame of CLASSIFY grammars and
// the token frame of VERBALIZE grammars. Number words and written numbers are
// in numbers.h, the classes every language shares in shared_classes.h.
//
// Tag format. A CLASSIFY grammar writes one top-level field "tokens" per
// token: `tokens { name: "word" }` for a plain word, an abbreviation already
// spelled out, or a punctuation mark, and `tokens { <class> { <field>:
// "<value>" ... } }` for the other classes, whose fields are the same in
// every language:
//   cardinal    negative? integer
//   ordinal     integer morph?    (morph: gender or case, or the Japanese and
//                                  Chinese counter such as "第" or "番目")
//   decimal     negative? integer_part fractional_part
//   fraction    negative? integer_part? numerator denominator
//   money       currency integer_part fractional_part?  (a code: "EUR", ...)
//   measure     negative? integer_part fractional_part? units
//   date        morph? day? month? year?   (morph: a German preposition)
//   time        hours minutes? seconds? suffix? zone?
//   telephone   country_code? number_part  (groups split by single spaces)
//   electronic  protocol? username? domain? path?
//   digits      spelled     (a run of digits too long for any number word)
// Numbers are written in ASCII digits without grouping separators. Money,
// dates and fractions keep the order the text had; each VERBALIZE grammar
// reads the order its language speaks them in, which the driver's field
// orders find. In languages written without spaces, white space between two
// tokens is itself a `name` token holding one space.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/grammars/combinators.h"

namespace voxlet::itn::fst::grammars {

// The three grammars of one language; `post` is empty for languages without.
struct LanguageGrammars {
  LanguageGrammars() = default;
  LanguageGrammars(G c, G v, G p, bool with_post, G as_is = G())
      : classify(std::move(c)), verbalize(std::move(v)), post(std::move(p)), has_post(with_post),
        verbalize_as_is(std::move(as_is)) {}
  G classify;
  G verbalize;
  G post;
  bool has_post = false;
  // Tokens the verbalizer reads with a transducer that is stored as it is
  // written, beside `verbalize` (which is determinized and minimized): one
  // whose choice is settled only at the token's end, and whose determinized
  // form would pair every state of a dictionary with every state of the
  // letters before it.
  G verbalize_as_is;
};

// Unicode White_Space.
CharSet white_space();

// ASCII punctuation and the common punctuation of the seven scripts.
CharSet punctuation();

CharSet digits_set();

G digit();                   // one ASCII digit
G nonzero_digit();

G ws();                      // one white-space character
G sigma();                   // any character
G sigma_star();

// ---- CLASSIFY pieces ----
// key: "value" where the value is what `value` writes.
G tfield(const std::string& key, const G& value);

// key { inner }
G tgroup(const std::string& key, const G& inner);

// A token of a class: `tokens { inner }`.
G ttoken(const G& inner);

// A plain token: `tokens { name: "..." }`.
G tname(const G& value);

struct TokenClass {
  G content;     // input text to the token's inner tags (without "tokens")
  float weight;  // lower wins; plain words cost 100
};

struct SentenceOptions {
  // Languages written without spaces let any two tokens touch; the others
  // need white space between two tokens that are not punctuation.
  bool tokens_may_touch = false;
  // Characters that may be inside a plain word, besides those not in
  // white_space() or punctuation(); punctuation may also sit between word
  // characters ("don't", "e-mail").
  CharSet word_chars;
  // Tokens allowed last in a sentence only when given (e.g. German "3." is an
  // ordinal only when something follows it).
  std::vector<TokenClass> not_last;
  // Tokens allowed only first in the text (an abbreviation that opens a
  // sentence is said with a capital).
  std::vector<TokenClass> first;
  // Tokens allowed only last in the text, with nothing but punctuation after
  // them (a postal code ends an address line).
  std::vector<TokenClass> last;
  // A token whose text ends in a full stop at the end of the text ("a. m.",
  // "Dña.", "am 02.03.") also gives the sentence its full stop.
  bool keep_final_stop = false;
  // When set, what the classes read is first passed through this (Hindi's
  // Devanagari digits to the ASCII digits the classes are written over);
  // plain words and punctuation keep their own characters.
  G class_input;
};

// One family of classes of a language (its cardinals, its dates, ...): what
// it adds to the CLASSIFY grammar and to the VERBALIZE grammar. A language
// lists its families once for each grammar: the order of the classes in a
// union decides between readings of equal weight, so it is kept as written.
struct ClassFamily {
  std::vector<TokenClass> classes;
  std::vector<G> verbalizers;
  // Added to the SentenceOptions lists of the same names.
  std::vector<TokenClass> first, last, not_last;
  // Classes of the family that also read the end of a range written with a
  // dash ("14–17 Uhr": the time "17 Uhr"); see ranges_into.
  std::vector<TokenClass> range_ends;
  // Classes of the family that stand on both sides of a range of values of
  // their kind ("8:30–12:15", "5 %–8 %", "5 € - 8 €"); see value_ranges.
  std::vector<TokenClass> range_sides;
};

std::vector<TokenClass> classes_of(std::initializer_list<std::reference_wrapper<const ClassFamily>> families);

std::vector<G> verbalizers_of(std::initializer_list<std::reference_wrapper<const ClassFamily>> families);

// The whole CLASSIFY grammar: white space around and between tokens, each
// token a class, a plain word or one punctuation mark.
G classify_sentence(const std::vector<TokenClass>& classes, const SentenceOptions& options);

// The weight of a class that takes `words` plain words of the text along
// with its number (a noun after it, a preposition before it): the sum of
// their plain readings (100 each) less a little more for every word it looks
// at. Of two readings of the same words, the one that looked at more of the
// sentence wins, whatever order the classes are listed in.
float context_weight(int words);

// Any of the words, each to itself.
G any_word(std::initializer_list<const char*> words);

// Output with its first letter in upper case (ASCII and the accented
// letters of the Latin-script languages).
G capitalize_first(const G& words);

// ---- VERBALIZE pieces ----
// Reads `key: "value" ` (as the driver writes a text field), speaking the
// value with `value`.
G vfield(const std::string& key, const G& value);

// Reads ` key { inner } `.
G vgroup(const std::string& key, const G& inner);

// The whole VERBALIZE grammar: one serialized top-level token, either a
// plain name (spoken as written) or one of the classes.
G verbalize_tokens(const std::vector<G>& class_groups);

// Optional and required white space in the input, deleted.
G del_ws_opt();

G del_ws();

// Copies of the input: a digit string of exactly n digits, and 1..n digits.
G digits_n(int n);

G digits_upto(int n);

// A case-insensitive ASCII string (input side only; written as `out`).
G ci(const std::string& in, const std::string& out);

// A table of pairs (all spellings of one entry, written the same way).
G table(const std::vector<std::pair<std::string, std::string>>& pairs);

// The ordinal words of a cardinal-words transducer, by rewriting its last
// word (the word after the last space) through `last_word`.
G rewrite_last_word(const G& words, const G& last_word, const CharSet& word_chars);

// Sign of a number in the classifier: "-" or the minus sign, as `negative: "-"`.
G tnegative();

// ASCII letters.
CharSet ascii_letters();

// A gender's nouns with the dictionary's word first: of the dictionary's
// `words` of that gender, those the language's own rules (its hand lists,
// then its endings) give another gender (`rule_others`), and what `rule`
// accepts a hair dearer (kRuleGuess). So a word the dictionary knows keeps
// the dictionary's gender, and only the differences take room.
inline constexpr float kRuleGuess = 0.01f;

G dictionary_first(const std::vector<std::string>& words, const G& rule, const G& rule_others);

// A class that reads a dictionary's words, weighed before it reads anything
// (classify_sentence weighs the others when they end). Its paths then part
// from the plain reading of the same words at once, where the grammar's
// determinized form would otherwise pair every state of the dictionary with
// every state of the plain reading; and every such class ends alike, so all
// that read the same dictionary share one copy of it.
TokenClass weighed_first(const G& content, float w);

// `words` with the end of each output rewritten by the first rule whose
// suffix it ends with (a, b): "...a" -> "...b"; outputs ending in no rule's
// suffix pass unchanged; a suffix written "^..." must be the whole output.
// The suffixes must not end one another. Unweighted, so it adds no
// preference of its own.
G suffix_rewrite(const G& words, const std::vector<std::pair<std::string, std::string>>& rules);

}  // namespace voxlet::itn::fst::grammars
