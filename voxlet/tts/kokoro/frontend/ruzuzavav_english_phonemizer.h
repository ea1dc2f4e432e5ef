// RuzuzaVavEnglishPhonemizer: English text (already normalized for speech) to
// the Kokoro phoneme string. Each word is looked up, in a fixed order, in the
// user's custom lexicon, as a letter-name override, in the two lexicon maps, as
// a spelled initialism, as a possessive or as a hyphenated compound; only a
// word nothing resolves goes to the caller's fallback (the English G2P model in
// the engine). Words are joined with single spaces; known punctuation sticks
// to the word before it.
//
// An immutable value; phonemize() calls the fallback once per unresolved word,
// in text order, and may run on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace voxlet::tts::kokoro {

struct RuzuzaVavEnglishPhonemizer {
  // A normalized word key to its phoneme tokens, nothing, or a thrown error.
  using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

  std::unordered_map<std::string, std::vector<std::string>> wordToPhonemes;
  std::unordered_map<std::string, std::vector<std::string>> caseSensitiveWordToPhonemes;
  std::unordered_map<std::string, std::string> customLexicon;
  std::unordered_set<std::string> allowedPunctuation;

  // Throws RuzuzaVavError (inputProcessingFailed) for blank text and text that
  // yields nothing, and what the fallback throws.
  std::string phonemize(std::string_view text, const Fallback& fallback) const;

  static std::string normalizeApostrophes(std::string_view text);
  static std::vector<std::string> splitWords(std::string_view text);
  static std::string normalizeKey(std::string_view word);

 private:
  std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
  std::optional<std::string> lookupMisakiWord(const std::string& word) const;
  std::optional<std::string> spellAsLetterNames(const std::string& word) const;
  std::optional<std::string> customLookup(const std::string& word) const;
  std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
  std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                       const Fallback& fallback) const;
  std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                               const Fallback& fallback) const;
};

}  // namespace voxlet::tts::kokoro
