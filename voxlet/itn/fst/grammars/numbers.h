// Number words and written numbers for the grammars of every language:
// tables of number words, cardinals built group by group from a language's
// groups, digits said one by one, and the written shapes of whole numbers in
// the classifier (plain, grouped, and runs too long for any number word).
//
// Used only by the grammar compiler at build time.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "voxlet/itn/fst/grammars/common.h"

namespace voxlet::itn::fst::grammars {

// Roman numerals I to `max` (at most 89) to their decimal numbers.
std::vector<std::pair<std::string, std::string>> roman_numerals(int max);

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

// The most digits a whole number is read to in every language: past a
// thousand trillion trillion no language has a scale word people know.
inline constexpr int kLongestNumber = 24;

// A longer run of digits, plain or grouped by one of `group_seps` (or in
// lakhs, "12,34,56,…,789", where `lakhs`), is said digit by digit with
// `spell`: digits { spelled: "..." }. Without it such a run would be cut
// into two numbers where tokens touch, or left as written where they do
// not; either way a reader would hear a value the digits do not have.
ClassFamily long_digit_runs(const std::vector<std::string>& group_seps, const G& spell, bool lakhs = false);

// The whole part of a decimal, an amount or a measure longer than those
// classes' `integer` takes, plain or grouped by one of `group_seps`: in the
// classifier, written without its separators...
G whole_past(const G& integer, const std::vector<std::string>& group_seps);
// ... and in the verbalizer, said digit by digit where `card` (which says
// up to `card_digits` digits) does not say it: such classes keep their
// number words small, and a reader still hears the digits' own value, not a
// number cut in two or a mark left between words.
G said_past(int card_digits, const G& spell);

// "1".."max" with an optional leading zero, written without it (days, months, hours).
G number_1_to(int max);

// "0".."59" as two digits, written as is (minutes, seconds).
G two_digit_0_59();

// Whole numbers in the classifier: plain digit strings up to `max_digits`, or
// groups of three split by one of `group_seps`, written without separators.
G classify_integer(const std::vector<std::string>& group_seps, int max_digits);

// "1" -> words (a whole-string table); everything else through `general`.
// Used where one is said differently ("ein Euro", "un euro").
G one_or(const std::string& one_words, const G& general);

}  // namespace voxlet::itn::fst::grammars
