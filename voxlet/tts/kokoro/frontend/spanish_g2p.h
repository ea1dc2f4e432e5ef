// SpanishG2P: Spanish text to the phoneme string of the Kokoro Spanish voices,
// by rule with a lexicon of whole-word pronunciations for stressed words.
// Sentence level: tokens, stress classes, acronyms spelled, allophones and
// sandhi across word boundaries, punctuation attached. Word level: spelling to
// segments, syllables, stress placement and allophones.
//
// A namespace of pure functions over immutable tables built once; callable
// from any thread. Nothing fails: text without letters gives an empty string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/tts/kokoro/frontend/ruzuzavav_lexicon.h"

namespace voxlet::tts::kokoro::SpanishG2P {

enum class SegmentKind { consonant, vowel, glide };
enum class Stress { primary, secondary, none };

struct Segment {
  std::string phone;
  SegmentKind kind = SegmentKind::consonant;
  bool accented = false;
  bool operator==(const Segment&) const = default;
};

struct Syllable {
  std::vector<int> onset;
  std::vector<int> nucleus;
  std::vector<int> coda;
  bool operator==(const Syllable&) const = default;
};

struct Token {
  std::string text;
  bool isWord = false;
  bool operator==(const Token&) const = default;
};

std::string phonemize(std::string_view text, const RuzuzaVavLexicon& lexicon);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
std::string spell(std::string_view word);

std::string phonemizeWord(std::string_view word, Stress stress);
// `previous` is the last phone before the text (0 for none).
std::string applyAllophones(std::string_view phonemes, char32_t previous, bool firstPhoneOnly);
std::string foldForeign(std::string_view lowerWord);
std::string stripAccent(std::string_view character);
std::vector<Segment> segment(const std::vector<std::string>& characters);
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
int stressedSyllable(std::string_view word, const std::vector<Segment>& segments, const std::vector<Syllable>& syllables);
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments);

}  // namespace voxlet::tts::kokoro::SpanishG2P
