// JapaneseCutlet and JapaneseNumberReader: Japanese text to the phoneme string
// of the Kokoro Japanese voices. The text is normalized (half-width and
// full-width forms folded, digit runs read as kana), split into words with
// readings by the lattice tokenizer, each reading converted from kana to
// phonemes by a kana table and context rules (small kana, っ, ー, ん, iteration
// marks), words the word list names kept together, and everything joined with
// spaces and punctuation.
//
// Namespaces of pure functions over immutable tables built once; callable from
// any thread. Nothing here fails: what cannot be read is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "voxlet/tts/kokoro/frontend/japanese_tokenizer.h"

namespace voxlet::tts::kokoro {

namespace JapaneseCutlet {

struct Word {
  std::string surface;
  std::string hira;
  int charType = 6;
  bool operator==(const Word&) const = default;
};

struct Token {
  std::string surface;
  bool space = false;
  bool operator==(const Token&) const = default;
};

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                      const std::unordered_set<std::string>& words);
std::string katakanaToHiragana(std::string_view text);
std::string foldingHalfWidthForms(std::string_view text);
std::string normalize(std::string_view text);
bool isDecimalDigit(std::string_view character);

std::vector<Token> romajiTokens(const std::vector<Word>& words, const std::unordered_set<std::string>& dictionaryWords);
std::string romajiWord(const Word& word);
std::string singleMapping(const std::optional<std::string>& previous, const std::string& current,
                          const std::optional<std::string>& next);
std::optional<std::string> addDakuten(std::string_view kana);
std::string removingSpacesAroundGlottalStop(std::string_view text);

}  // namespace JapaneseCutlet

namespace JapaneseNumberReader {
// A run of digits (commas ignored) read as Japanese number words in hiragana.
std::string hiragana(std::string_view digits);
}  // namespace JapaneseNumberReader

}  // namespace voxlet::tts::kokoro
