// The syllable level of the Mandarin front-end: pinyin (tone marks or a tone
// digit) read into a Syllable, the zh voices' phoneme alphabet (bopomofo
// initials, one symbol per final, "ㄦ" for r-colouring, a tone digit), the
// merging of a following 儿 into the syllable before it, and the tone changes
// of 不, 一 and runs of third tones.
//
// Stateless namespaces over immutable tables built once; callable from any
// thread. Nothing fails: a syllable that cannot be written gives no result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace voxlet::tts::kokoro {

namespace MandarinPinyinNormalizer {

struct Syllable {
  std::string base;  // toneless lower-case letters, "v" for ü
  int tone = 5;      // 1-4, 5 neutral
  bool erhua = false;
  bool operator==(const Syllable&) const = default;
};

// Tone-mark pinyin ("hǎo") to a syllable; other characters are copied as they are.
Syllable normalize(std::string_view pinyin);
// "zi4", "Lü4": letters and one tone digit 1-5; nothing for anything else.
std::optional<Syllable> parseDigitForm(std::string_view token);

}  // namespace MandarinPinyinNormalizer

using MandarinSyllable = MandarinPinyinNormalizer::Syllable;

namespace MandarinBopomofoMap {

const std::vector<std::string>& initials();
const std::unordered_map<std::string, std::string>& initialMap();
const std::unordered_map<std::string, std::string>& finalMap();
// The punctuation characters that pass into the phoneme string unchanged.
const std::unordered_set<std::string>& allowedPunctuation();

std::string normalizePinyinForLookup(std::string_view syllable);
std::string sibilantIFix(std::string_view initial, std::string_view final);
// The syllable in the zh alphabet, or nothing when it has no spelling there.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

}  // namespace MandarinBopomofoMap

namespace MandarinErhua {
// Folds every "er" that follows another syllable into it as r-colouring.
void merge(std::vector<MandarinSyllable>& syllables);
// The same, where only the "er" syllables marked in `mayMerge` (one flag per
// syllable: the ones written 儿) fold; other "er" syllables (二, 而, 耳) stay.
void merge(std::vector<MandarinSyllable>& syllables, std::vector<bool> mayMerge);
}  // namespace MandarinErhua

namespace MandarinToneSandhi {
// 不 and 一 before other tones, then runs of third tones, over a flat run.
void apply(std::vector<MandarinSyllable>& syllables);
}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {
// The same rules aware of words (half-open syllable ranges) and their
// part-of-speech tags ("m" marks a numeral). `words` and `tags` have one
// element per word.
void apply(std::vector<MandarinSyllable>& syllables, const std::vector<std::pair<int, int>>& words,
           const std::vector<std::string>& tags);
void applyBuYiSandhi(std::vector<MandarinSyllable>& syllables, const std::vector<std::pair<int, int>>& words,
                     const std::vector<std::string>& tags);
void applyThirdToneSandhi(std::vector<MandarinSyllable>& syllables, const std::vector<std::pair<int, int>>& words);
}  // namespace MandarinToneSandhiPOS

}  // namespace voxlet::tts::kokoro
