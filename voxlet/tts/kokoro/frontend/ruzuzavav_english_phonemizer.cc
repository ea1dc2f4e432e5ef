#include "voxlet/tts/kokoro/frontend/ruzuzavav_english_phonemizer.h"

#include <unicode/uchar.h>

#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/shared/english_text_normalizer.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

namespace {

std::string joinedTokens(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += t;
  return out;
}

bool isLetterOrNumber(const std::string& c) { return text::isLetter(c) || text::isNumber(c); }

bool startsKnownLeadingApostropheWord(const std::vector<std::string>& chars, size_t index) {
  static const std::unordered_set<std::string> words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
  std::string run;
  for (size_t i = index + 1; i < chars.size() && text::isLetter(chars[i]); ++i) run += chars[i];
  if (run.empty()) return false;
  return words.count("'" + text::lower(run)) != 0;
}

// The ending of a possessive after a stem's last phoneme.
std::string possessiveEnding(const std::string& stem) {
  auto chars = text::characters(stem);
  if (chars.empty()) return "z";
  static const std::unordered_set<std::string> voiceless{"p", "t", "k", "f", "θ"};
  static const std::unordered_set<std::string> sibilants{"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
  if (voiceless.count(chars.back())) return "s";
  if (sibilants.count(chars.back())) return "ᵻz";
  return "z";
}

std::optional<std::string> possessiveStem(const std::string& word, const std::string& lowered) {
  if (!text::endsWith(lowered, "'s") || word.size() < 2) return std::nullopt;
  std::string stem = word.substr(0, word.size() - 2);
  if (stem.empty() || stem.back() == '\'') return std::nullopt;
  return stem;
}

}  // namespace

std::string RuzuzaVavEnglishPhonemizer::normalizeApostrophes(std::string_view input) {
  std::string out(input);
  for (const char* smart : {"\u2019", "\u2018", "\u02BC"}) out = text::replaceAll(std::move(out), smart, "'");
  return out;
}

std::vector<std::string> RuzuzaVavEnglishPhonemizer::splitWords(std::string_view input) {
  auto chars = text::characters(input);
  std::vector<std::string> tokens;
  std::string word;
  auto close = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < chars.size(); ++i) {
    const auto& c = chars[i];
    if (text::isWhitespace(c)) {
      close();
    } else if (c == "'") {
      if (!word.empty()) {
        if (i + 1 < chars.size() && isLetterOrNumber(chars[i + 1])) {
          word += c;
        } else {
          close();
          tokens.push_back(c);
        }
      } else if (startsKnownLeadingApostropheWord(chars, i)) {
        word += c;
      } else {
        tokens.push_back(c);
      }
    } else if (isLetterOrNumber(c) || c == "-") {
      word += c;
    } else {
      close();
      tokens.push_back(c);
    }
  }
  close();
  return tokens;
}

std::string RuzuzaVavEnglishPhonemizer::normalizeKey(std::string_view word) {
  std::string out;
  for (char32_t c : text::scalars(text::lower(word))) {
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) || c == U'\'') out += text::fromScalar(c);
  }
  return out;
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
  const std::string key = normalizeKey(word);
  auto from = [](const auto& map, const std::string& k) -> std::optional<std::optional<std::string>> {
    auto it = map.find(k);
    if (it == map.end()) return std::nullopt;
    if (it->second.empty()) return std::optional<std::string>();
    return std::optional<std::string>(joinedTokens(it->second));
  };
  if (!caseSensitiveWordToPhonemes.empty()) {
    if (auto r = from(caseSensitiveWordToPhonemes, word)) return *r;
    if (auto r = from(caseSensitiveWordToPhonemes, key)) return *r;
  }
  if (!wordToPhonemes.empty()) {
    if (auto r = from(wordToPhonemes, text::lower(word))) return *r;
    if (auto r = from(wordToPhonemes, key)) return *r;
  }
  return std::nullopt;
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::spellAsLetterNames(const std::string& word) const {
  auto chars = text::characters(word);
  if (chars.empty() || caseSensitiveWordToPhonemes.empty()) return std::nullopt;
  std::string out;
  for (const auto& c : chars) {
    auto it = caseSensitiveWordToPhonemes.find(c);
    if (it == caseSensitiveWordToPhonemes.end() || it->second.empty()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += joinedTokens(it->second);
  }
  return out;
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::customLookup(const std::string& word) const {
  if (customLexicon.empty()) return std::nullopt;
  if (auto it = customLexicon.find(word); it != customLexicon.end()) return it->second;
  if (auto it = customLexicon.find(normalizeKey(word)); it != customLexicon.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered) const {
  if (!text::contains(word, "-")) return std::nullopt;
  auto stem = possessiveStem(word, lowered);
  if (!stem) return std::nullopt;
  auto found = customLookup(*stem);
  if (!found) found = lookupMisakiWord(*stem);
  if (!found || found->empty()) return std::nullopt;
  return *found + possessiveEnding(*found);
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
  auto pieces = splitDroppingEmpty(word, '-');
  if (pieces.size() < 2) return std::nullopt;
  std::string out;
  for (const auto& piece : pieces) {
    auto r = resolveWord(piece, allowFallback, fallback);
    if (!r || r->empty()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += *r;
  }
  return out;
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
  if (text::characterCount(lowered) <= 2) return std::nullopt;
  auto stem = possessiveStem(word, lowered);
  if (!stem) return std::nullopt;
  auto r = resolveWord(*stem, false, fallback);
  if (!r || r->empty()) return std::nullopt;
  return *r + possessiveEnding(*r);
}

std::optional<std::string> RuzuzaVavEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
  const std::string key = normalizeKey(word);
  const std::string lowered = text::lower(word);
  if (auto r = customLookup(word)) return r;
  if (EnglishInitialisms::letterNameOverrides().count(word)) {
    if (auto r = spellAsLetterNames(word)) return r;
    componentLogger<"RuzuzaVavEnglishPhonemizer">().warning(
        "Letter-name override '" + word +
        "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
  }
  if (auto r = lookupMisakiWord(word)) return r;
  auto chars = text::characters(word);
  if (chars.size() >= 2 && chars.size() <= 5) {
    bool capitals = true;
    for (const auto& c : chars) capitals = capitals && c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
    if (capitals)
      if (auto r = spellAsLetterNames(word)) return r;
  }
  if (auto r = resolveWholeCompoundPossessive(word, lowered)) return r;
  if (text::contains(word, "-"))
    if (auto r = resolveHyphenatedCompound(word, allowFallback, fallback)) return r;
  if (auto r = resolvePossessive(word, lowered, fallback)) return r;
  if (allowFallback && !key.empty()) {
    std::optional<std::vector<std::string>> tokens;
    try {
      tokens = fallback(key);
    } catch (const std::exception& e) {
      componentLogger<"RuzuzaVavEnglishPhonemizer">().warning("G2P failed on word '" + key + "': " + e.what());
      throw;
    }
    if (!tokens || tokens->empty()) {
      componentLogger<"RuzuzaVavEnglishPhonemizer">().warning("G2P returned nil for word '" + key +
                                                              "' \u2014 skipping");
      return std::nullopt;
    }
    return joinedTokens(*tokens);
  }
  return std::nullopt;
}

std::string RuzuzaVavEnglishPhonemizer::phonemize(std::string_view input, const Fallback& fallback) const {
  const std::string trimmed = trimWhiteSpace(input);
  if (trimmed.empty()) throw RuzuzaVavError::inputProcessingFailed("(empty input)");
  std::vector<std::string> elements;
  for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
    if (text::characterCount(token) == 1 && !isLetterOrNumber(token)) {
      if (!allowedPunctuation.count(token)) continue;
      if (elements.empty()) elements.push_back(token);
      else elements.back() += token;
      continue;
    }
    if (auto r = resolveWord(token, true, fallback)) elements.push_back(*r);
  }
  std::string out;
  for (const auto& e : elements) out += (out.empty() ? "" : " ") + e;
  if (out.empty()) throw RuzuzaVavError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
  return out;
}

}  // namespace voxlet::tts::kokoro
