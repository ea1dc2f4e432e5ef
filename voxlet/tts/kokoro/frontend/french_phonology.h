// FrenchPhonology: the rule set of the Kokoro French front-end. The sentence
// driver (quotes, tokens, fixed phrases, acronyms, elided prefixes, stress per
// word, hyphenated compounds, liaison, joining), the word rules (phonemes of
// one word, stress marks, spelling, liaison consonants) with their word
// tables, and mapToEspeak, which adapts phonemes that did not come from the
// lexicon to the voices' eSpeak-style alphabet.
//
// Pure functions over immutable tables built once; callable from any thread.
// Nothing fails: an unknown word gives no phonemes and drops out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "voxlet/tts/kokoro/frontend/ruzuzavav_lexicon.h"

namespace voxlet::tts::kokoro::FrenchPhonology {

enum class Stress { primary, secondary, none };

// The answer of a lookup: lexicon phonemes already in the output alphabet
// (`isEntry`), or IPA still to be mapped (a leading "ʼ" marks h aspiré).
struct Pronunciation {
  bool isEntry = false;
  std::string phonemes;
  bool hAspire = false;
  static Pronunciation entry(std::string p, bool h) { return {true, std::move(p), h}; }
  static Pronunciation ipa(std::string p) { return {false, std::move(p), false}; }
  bool operator==(const Pronunciation&) const = default;
};

using Lookup = std::function<std::optional<Pronunciation>(const std::string&)>;
using IsLexiconEntry = std::function<bool(const std::string&)>;

struct Token {
  std::string text;
  bool isWord = false;
  bool spaceBefore = false;
  bool operator==(const Token&) const = default;
};

std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);
std::optional<Pronunciation> lookup(const std::string& word, const RuzuzaVavLexicon& lexicon);
std::vector<Token> tokenize(std::string_view text);
std::optional<std::pair<int, std::string>> matchPhrase(const std::vector<Token>& tokens, size_t index);

std::pair<std::string, bool> wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);
std::string addStress(std::string_view phonemes, Stress stress);
int lastVowelIndex(const std::vector<char32_t>& scalars);
std::string stripStress(std::string_view phonemes);
bool startsWithVowel(std::string_view phonemes);
bool isSpelledAcronym(std::string_view text);
std::string spell(std::string_view word);
std::string applyLiaison(std::string_view word, std::string_view phonemes);
std::string mapToEspeak(std::string_view phonemes, std::string_view word);

const std::unordered_map<std::string, std::string>& citationOverrides();
const std::unordered_map<std::string, std::string>& elisionPrefixes();

}  // namespace voxlet::tts::kokoro::FrenchPhonology
