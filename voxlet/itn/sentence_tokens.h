// What the sentence inverse normalizer knows of a sentence's tokens before it
// reads any span: which rule families each token's word can belong to (so a
// family is not asked about a span holding a word outside its vocabulary), and
// where the runs of number words lie.
//
// A number run is a stretch of adjacent number words that can only be read
// together: "two hundred and fifty four", "ninety nine ninety nine", "one oh
// one", "double oh seven". "and" belongs to a run only between a hundred or
// scale word and a last part below a hundred, "a" only before a scale word,
// "oh" only between a number and a digit, "double" and "triple" only before a
// digit; "one and two" is two runs. A number rule reads a span
// only when it begins and ends where runs do, so a run is read whole or left
// as words, never cut into pieces that a shorter rule reads on their own
// ("twenty twenty" is not "20 20", "one hundred forty seven thousand four
// hundred fifty one" is not "147 thousand 451").
//
// Pure functions of the tokens; used on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "voxlet/itn/sentence_normalizer.h"

namespace voxlet::itn {

// Rule families a token's word can belong to.
enum TokenFamily : std::uint32_t {
  kMoneyWord = 1u << 0,
  kMeasureWord = 1u << 1,
  kDateWord = 1u << 2,
  kDecimalWord = 1u << 3,
  kFractionWord = 1u << 4,
  kOrdinalWord = 1u << 5,
  kCardinalWord = 1u << 6,
  kPhoneWord = 1u << 7,   // a spoken digit, "double", "triple" or "plus"
  kUsefulWord = 1u << 8,  // a number, ordinal or decade word, or one that opens an address
};

struct TokenInfo {
  std::string lower;            // the token in lower case
  std::uint32_t families = 0;   // TokenFamily bits
  int run = -1;                 // the number run the token belongs to, or -1
  bool ordinary = false;        // a word of letters that is no number word
  bool counted = false;         // a unit, a currency or a plural noun that numbers count
};

// With `every_family` each token may belong to every family (the reference
// the vocabulary filter is tested against); runs and ordinary words are the
// same either way.
std::vector<TokenInfo> describe_tokens(const std::vector<Pretoken>& tokens, bool every_family);

// Whether tokens [first, last) begin and end where number runs do.
bool covers_whole_runs(const std::vector<TokenInfo>& info, std::size_t first, std::size_t last);

// Whether the token at i is the pronoun "one" ("the one and only", "this
// one", "the second one", "one of them"), which stays a word.
bool is_pronoun_one(const std::vector<TokenInfo>& info, std::size_t i);

// The digits a span of spoken digits says ("double five" is two), or 0 when a
// token of it is no spoken digit. A "plus" may open it (a country code).
std::size_t spoken_digit_count(const std::vector<TokenInfo>& info, std::size_t first, std::size_t last);

}  // namespace voxlet::itn
