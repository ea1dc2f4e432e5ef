// Token classes every language shares, with the words each language gives
// them: electronic addresses, telephone numbers of the shapes every country
// writes, groups of digits joined by marks, numbers that label a noun,
// ranges ending in another class, Roman numerals after a word, units of
// measure and money.
//
// Used only by the grammar compiler at build time.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/grammars/common.h"
#include "voxlet/itn/fst/grammars/numbers.h"

namespace voxlet::itn::fst::grammars {

// "el tomo IV", "le livre II", "खंड II", "section iv": a Roman numeral of
// two letters or more after a word of the text names that word's item
// (the word is on no list), and is said as a cardinal: name { word }
// cardinal { integer }. Small numerals too where `small` is set.
TokenClass roman_after_word(const G& word, bool small = false);

// Dates written with marks between their numbers, the year first
// ("2024/3/5", "2024-03-05", "2024.3.5") or the day first, as the texts of
// other languages write them ("25/12/2020"): date { year month day }.
std::vector<TokenClass> classify_numeric_dates();

// A clock time, "10:30", "9:05:20": time { hours minutes seconds? }.
TokenClass classify_clock_time();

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

// Groups of digits joined by marks (classify_digit_groups) and e-mail and
// web addresses, with their verbalizers (verbalize_digit_groups,
// verbalize_electronic), for the languages that say them alike.
ClassFamily digit_groups_and_addresses(const G& group_words, const std::vector<std::string>& digit_words,
                                       const std::vector<std::pair<std::string, std::string>>& marks,
                                       const ElectronicWords& w);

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

// "14–17 Uhr", "5-10 km", "10–15 %": a number, a dash and then what a range
// end of one of `families` reads (a time, a measure) is a range said with
// `to`, its end read by that class: cardinal { integer } name { to } <end>.
ClassFamily ranges_into(const G& start, const std::string& to,
                        std::initializer_list<std::reference_wrapper<const ClassFamily>> families);

// "8:30–12:15", "5%-8%", "5 € - 8 €", "5km～8km": two values of one kind
// (both range sides of one of `families`) joined by a dash, with or without
// spaces around it, are a range said with `to`, each side read by its own
// class: <side> name { to } <side>. The dash is never read as the sign of
// the second value. `dashes` adds the marks a language also writes a range
// with ("〜").
ClassFamily value_ranges(const std::string& to, std::initializer_list<std::reference_wrapper<const ClassFamily>> families,
                         const G& dashes = G());

// "la tabla 1 muestra", "la page 21 montre": a number after a noun that
// follows a determiner names that noun's item, so it stays a plain cardinal
// whatever word comes after it. `word` is one plain word of the language.
TokenClass labelled_number(const G& determiner, const G& word, const G& integer);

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
  // The word for a minus sign before the amount, where the language's
  // classification gives money one ("-$5"); none where it does not.
  std::string minus;
};

// The money group: integer_part, currency, fractional_part? in that order;
// "0.50" says only the cents.
G verbalize_money(const MoneyWords& w);

}  // namespace voxlet::itn::fst::grammars
