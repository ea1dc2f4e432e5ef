// Pieces every language's grammars share: character classes, the tag format
// the driver reads, the sentence frame of CLASSIFY grammars, the token frame
// of VERBALIZE grammars, and the frame of number words built group by group.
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
// Numbers are written in ASCII digits without grouping separators. Money,
// dates and fractions keep the order the text had; each VERBALIZE grammar
// reads the order its language speaks them in, which the driver's field
// orders find. In languages written without spaces, white space between two
// tokens is itself a `name` token holding one space.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammars/combinators.h"

namespace voxlet::itn::fst::grammars {

// The three grammars of one language; `post` is empty for languages without.
struct LanguageGrammars {
  G classify;
  G verbalize;
  G post;
  bool has_post = false;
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
// Roman numerals I to `max` (at most 89) to their decimal numbers.
std::vector<std::pair<std::string, std::string>> roman_numerals(int max);
// "el tomo IV", "le livre II", "खंड II", "section iv": a Roman numeral of
// two letters or more after a word of the text names that word's item
// (the word is on no list), and is said as a cardinal: name { word }
// cardinal { integer }. Small numerals too where `small` is set.
TokenClass roman_after_word(const G& word, bool small = false);

// ---- VERBALIZE pieces ----
// Reads `key: "value" ` (as the driver writes a text field), speaking the
// value with `value`.
G vfield(const std::string& key, const G& value);
// Reads ` key { inner } `.
G vgroup(const std::string& key, const G& inner);
// The whole VERBALIZE grammar: one serialized top-level token, either a
// plain name (spoken as written) or one of the classes.
G verbalize_tokens(const std::vector<G>& class_groups);

// ---- numbers ----
// A table from the decimal numbers lo..hi (zero-padded to `width` digits when
// width > 0) to words; entries for which `say` gives "-" are left out.
G number_table(int lo, int hi, int width, const std::function<std::string(int)>& say);

struct NumberSystem {
  std::vector<int> widths;  // group widths, lowest group first
  // The words of a group at position k (0 = lowest), scale word included.
  // A `top` group has 1..w digits without a leading zero; any other group has
  // exactly w digits, not all zero.
  std::function<G(int k, bool top)> group;
  std::string zero;    // the word for 0
  std::string joiner;  // between groups: " ", or "" for languages without spaces
};
// Digit strings without leading zeros (and "0") to number words.
G cardinal_words(const NumberSystem& ns);

// Each digit spoken on its own, separated by spaces (or by `sep`).
G spell_digits(const std::vector<std::string>& digit_words, const std::string& sep = " ");

// The digits after a decimal mark as newsreaders of the languages that read
// them as a number say them ("4,15" "cuatro coma quince", "3,05" "trois
// virgule zéro cinq"): up to three digits, the leading zeros each by
// `zero` and the rest by `card`; longer runs digit by digit (`spell`).
G fraction_digits_as_number(const G& card, const std::string& zero, const G& spell);

// Digit strings in the classifier: 1 to `max` digits without a leading zero,
// or a group-separated form ("1,234,567") with the separators removed.
G plain_integer(int max_digits);
G grouped_integer(const std::string& separator, int max_groups);

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

// Optional and required white space in the input, deleted.
G del_ws_opt();
G del_ws();
// Copies of the input: a digit string of exactly n digits, and 1..n digits.
G digits_n(int n);
G digits_upto(int n);
// "1".."max" with an optional leading zero, written without it (days, months, hours).
G number_1_to(int max);
// "0".."59" as two digits, written as is (minutes, seconds).
G two_digit_0_59();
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

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

// ---- classes every language shares ----

// E-mail addresses and web addresses:
//   electronic { username domain }  and  electronic { protocol? domain path? }
std::vector<TokenClass> classify_electronic();

struct ElectronicWords {
  std::vector<std::string> digits;                              // 0..9
  std::vector<std::pair<std::string, std::string>> symbols;     // ".", "-", "_", "/", ...
  std::string at;                                               // between username and domain
  std::string www;                                              // "www." spoken
  std::string http, https;                                      // protocols spoken
  std::string sep = " ";                                        // between spoken pieces
};
G verbalize_electronic(const ElectronicWords& w);

// "+cc" followed by one to five groups of digits, split by spaces or
// hyphens: telephone { country_code number_part } with the groups of
// number_part separated by single spaces.
TokenClass classify_international_phone();

// Telephone numbers of shapes every language meets: three, three and four
// digits joined by hyphens ("555-123-4567"), an area code in brackets
// ("(030) 1234-5678"), and an area code with its leading zero before the
// number ("030 1234567").
std::vector<TokenClass> classify_phone_shapes();

// Groups of digits joined by ".", ":" or "/" that no other class reads: an
// address ("172.16.4.9"), steps ("4.5.6.7"), a version ("2.10.3"). Each
// group is said as a number and each mark by its word, so no mark is left
// between two number words: digit_groups { parts: "172.16.4.9" }. Weighed
// above every class that reads such digits as something else, but for an
// address of four numbers to 255, which goes before a number grouped in
// thousands and a telephone number written with dots.
std::vector<TokenClass> classify_digit_groups();
// That address: four numbers of 0 to 255 joined by dots, as written.
G address_shape();
// A whole number as written (`integer`), less the shapes read as an address.
// A class that reads a number together with the words around it weighs less
// than the number and those words read apart (context_weight), so it would
// take an address from digit_groups, whose weight is set only against the
// number read alone: such classes read their number through this.
G outside_addresses(const G& integer);
// The digit_groups group: `group_words` reads "0".."9999" without a
// leading zero; a group with one is spelled with `digit_words`.
G verbalize_digit_groups(const G& group_words, const std::vector<std::string>& digit_words,
                         const std::vector<std::pair<std::string, std::string>>& marks, const std::string& sep = " ");
// The telephone group: digits spoken one by one (`digit_words`, joined with
// `digit_sep`), groups joined with `group_sep`, the country code after `plus`.
G verbalize_telephone(const std::vector<std::string>& digit_words, const std::string& plus,
                      const std::string& digit_sep, const std::string& group_sep, const G& group_words = G());

// Whole numbers in the classifier: plain digit strings up to `max_digits`, or
// groups of three split by one of `group_seps`, written without separators.
G classify_integer(const std::vector<std::string>& group_seps, int max_digits);

// "1" -> words (a whole-string table); everything else through `general`.
// Used where one is said differently ("ein Euro", "un euro").
G one_or(const std::string& one_words, const G& general);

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

// "la tabla 1 muestra", "la page 21 montre": a number after a noun that
// follows a determiner names that noun's item, so it stays a plain cardinal
// whatever word comes after it. `word` is one plain word of the language.
TokenClass labelled_number(const G& determiner, const G& word, const G& integer);

}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {
// `words` with the end of each output rewritten by the first rule whose
// suffix it ends with (a, b): "...a" -> "...b"; outputs ending in no rule's
// suffix pass unchanged; a suffix written "^..." must be the whole output.
// The suffixes must not end one another. Unweighted, so it adds no
// preference of its own.
G suffix_rewrite(const G& words, const std::vector<std::pair<std::string, std::string>>& rules);
}  // namespace voxlet::itn::fst::grammars

namespace voxlet::itn::fst::grammars {

// Units of measure: the code as written in the text, and the words after
// exactly one and after any other number.
struct UnitWords {
  std::string code, one, many;
};
G unit_codes(const std::vector<UnitWords>& units);              // CLASSIFY: code to itself
G unit_words(const std::vector<UnitWords>& units, bool one);   // code to words

// Money said as "<number> <unit>[<conjunction><cents> <minor unit>]".
struct CurrencyWords {
  std::string code, one, many, minor_one, minor_many;  // no minor unit: minor_* empty
};
struct MoneyWords {
  std::vector<CurrencyWords> currencies;
  std::string one;          // the word for 1 before a unit in the singular
  G many;                   // integer words before a unit in the plural
  // When set, the integer words (with what separates them from the unit)
  // for one currency; for a language whose number ends differently before
  // some units ("un million d'euros").
  std::function<G(const CurrencyWords&)> many_for;
  G minor;                  // "01".."99" to words
  std::string minor_one;    // "01" to words, before the singular minor unit
  std::string conjunction;  // between the two amounts
  // A currency without a minor unit says an amount with decimals as a
  // decimal number before its plural ("drei Komma fünf sechs Yen"): the
  // whole number, the word for the mark, and the digits after it.
  G card;
  std::string point;
  G fraction_words;
};
// The money group: integer_part, currency, fractional_part? in that order;
// "0.50" says only the cents.
G verbalize_money(const MoneyWords& w);

}  // namespace voxlet::itn::fst::grammars
