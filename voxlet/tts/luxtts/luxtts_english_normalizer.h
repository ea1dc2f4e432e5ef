// The LuxTts front end's English normalizer: before phonemization, typographic
// and full-width punctuation becomes ASCII, a fixed list of abbreviations is
// expanded and numbers, money, fractions, decimals, percentages and ordinals
// are written out in words, so the phonemizer sees only words, spaces and
// punctuation.
//
// Pure functions, callable from any thread; the regular expressions are
// compiled once per process on first use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace voxlet::tts {

struct LuxTtsEnglishNormalizer {
  // mapPunctuations, then the abbreviations, then normalizeNumbers.
  static std::string normalize(std::string_view text);
  static std::string mapPunctuations(std::string_view text);
  static std::string expandAbbreviations(std::string_view text);
  static std::string normalizeNumbers(std::string_view text);

  // 42 → "forty-two", 12345 → "twelve thousand, three hundred forty-five".
  static std::string cardinalWords(int64_t n);
  // "21st" → "twenty-first"; text without leading digits comes back unchanged.
  static std::string ordinalWords(std::string_view text);
  // "twenty-one" → "twenty-first", "one hundred" → "one hundredth".
  static std::string ordinalize(std::string_view words);

  static std::string expandDollars(std::string_view amount);
  static std::string expandFraction(int64_t numerator, int64_t denominator);
  static std::string expandNumber(int64_t n);
};

}  // namespace voxlet::tts
