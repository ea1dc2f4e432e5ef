/*
 * Turns English text into phonemes in stages: the text is normalized, cut into tokens, each token
 * goes to the first source that can answer for it, and the pieces are joined with spaces. Lexicon
 * entries, letter names and model output all pass through the same shorthand expansion, so they
 * end up in the same symbols. Tokens do not affect one another, and a failed word does not stop
 * the rest.
 */
#include "voxlet/tts/styletts2/styletts2_phonemizer.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/shared/english_text_normalizer.h"
#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/styletts2/styletts2_error.h"
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"

namespace voxlet::tts {
namespace {

// A sign that is not listed here, such as &, is treated as a word and goes on to the lexicon and
// the model.
bool isPunctuationToken(UChar32 c) {
  switch (c) {
    case U';': case U':': case U',': case U'.': case U'!': case U'?': case 0xA1: case 0xBF: case 0x2014:
    case 0x2026: case U'"': case 0xAB: case 0xBB: case 0x201C: case 0x201D: case U' ':
      return true;
    default:
      return false;
  }
}

std::string concat(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

// Two to five characters that are all upper-case letters: NASA passes, while A and U2 do not.
bool isInitialism(const std::vector<std::string>& chars) {
  if (chars.size() < 2 || chars.size() > 5) return false;
  for (const auto& ch : chars) {
    UChar32 c = firstScalar(ch);
    if (c < 0 || !u_isalpha(c) || !u_isupper(c)) return false;
  }
  return true;
}

// The form under which words are looked up: Well-Known becomes wellknown. The root locale keeps
// lower-casing the same whatever language the machine is set to. A token of hyphens alone gives an
// empty key.
std::string normalizeKey(std::string_view word) {
  icu::UnicodeString u = toUnicode(word);
  u.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  // Steps by code point, so a surrogate pair is not read as two halves.
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    UChar32 c = u.char32At(i);
    if (u_isalpha(c) || u_isdigit(c) || c == U'\'') kept.append(c);
  }
  return toUtf8(kept);
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes)
    : wordToPhonemes_(std::move(wordToPhonemes)), caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)) {}

// Classes a character by its first scalar but adds it whole. White space ends a word and is
// dropped; other signs end it and become tokens of their own.
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
  std::vector<std::string> tokens;
  std::string word;
  for (auto& ch : StringUtils::characters(text)) {
    UChar32 c = firstScalar(ch);
    if (isWhiteSpace(c)) {
      if (!word.empty()) tokens.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
    } else if (u_isalpha(c) || isNumberScalar(c) || c == U'\'' || c == U'-') {
      word += ch;
    } else {
      if (!word.empty()) tokens.push_back(std::move(word));
      word.clear();
      tokens.push_back(ch);
    }
  }
  if (!word.empty()) tokens.push_back(std::move(word));
  return tokens;
}

// Comparing single bytes cannot hit the inside of a multi-byte UTF-8 character, whose bytes are
// all 0x80 or above. The pieces h, ə, l, O become həloʊ.
std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case 'A': out += "e\u026A"; break;
      case 'I': out += "a\u026A"; break;
      case 'O': out += "o\u028A"; break;
      case 'W': out += "a\u028A"; break;
      case 'Y': out += "\u0254\u026A"; break;
      default: out += c;
    }
  }
  return out;
}

// The exact spelling wins over the normalized key, and the case-sensitive map is asked before the
// other in both rounds. The pointer leads into this object's maps, so it must not outlive them.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
  if (!caseSensitiveWordToPhonemes_.empty())
    if (auto it = caseSensitiveWordToPhonemes_.find(word); it != caseSensitiveWordToPhonemes_.end()) return &it->second;
  std::string key = normalizeKey(word);
  if (key.empty()) return nullptr;
  if (auto it = caseSensitiveWordToPhonemes_.find(key); it != caseSensitiveWordToPhonemes_.end()) return &it->second;
  if (auto it = wordToPhonemes_.find(key); it != wordToPhonemes_.end()) return &it->second;
  return nullptr;
}

// All or nothing: one character without an entry gives nullopt, so a word is not left half
// spelled.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string& word) const {
  if (caseSensitiveWordToPhonemes_.empty()) return std::nullopt;
  auto chars = StringUtils::characters(word);
  if (chars.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    auto it = caseSensitiveWordToPhonemes_.find(chars[i]);
    if (it == caseSensitiveWordToPhonemes_.end() || it->second.empty()) return std::nullopt;
    if (i) out += ' ';
    out += expandMisakiShorthand(concat(it->second));
  }
  return out;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
  std::string trimmed = trimWhiteSpace(text);
  if (trimmed.empty()) return "";
  std::vector<std::string> tokens = splitWords(EnglishTextNormalizer::normalizeForFrontend(trimmed));
  std::vector<std::string> output;
  output.reserve(tokens.size());
  int lexiconHits = 0, modelHits = 0;
  bool resolved = false;
  // The shared model is asked for only when neither of the other two is set.
  G2PModel& model = model_ ? *model_ : ownedModel_ ? *ownedModel_ : G2PModel::shared();
  for (const auto& token : tokens) {
    if (token.empty()) continue;
    bool punctuation = true;
    int32_t i = 0, n = static_cast<int32_t>(token.size());
    while (i < n) {
      UChar32 c;
      U8_NEXT(token.data(), i, n, c);
      // U8_NEXT yields a negative value for malformed bytes, which is not in the list, so such a
      // token is not punctuation.
      punctuation &= isPunctuationToken(c);
    }
    if (punctuation) {
      output.push_back(token);
      // Marks count as resolved, so "? !" comes back as it is instead of raising the error below.
      resolved = true;
      continue;
    }
    // Must come before the lexicon, whose second lookup ignores case: US would otherwise be read
    // as the word us.
    if (EnglishInitialisms::letterNameOverrides().count(token)) {
      if (auto spelled = spellAsLetterNames(token)) {
        output.push_back(*spelled);
        ++lexiconHits;
        resolved = true;
        continue;
      }
      logger_.notice("Letter-name override '" + token + "' unspellable (missing per-letter lexicon entries); " +
                     "falling back to the bundled pronunciation");
    }
    if (const auto* entry = lookupLexicon(token); entry && !entry->empty()) {
      output.push_back(expandMisakiShorthand(concat(*entry)));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // Reached only without a usable lexicon entry, so a capitalized word the lexicon knows is
    // spoken as a word.
    if (isInitialism(StringUtils::characters(token)))
      if (auto spelled = spellAsLetterNames(token)) {
        output.push_back(*spelled);
        ++lexiconHits;
        resolved = true;
        continue;
      }
    try {
      auto phonemes = model.phonemize(token);
      if (phonemes && !phonemes->empty()) {
        output.push_back(expandMisakiShorthand(concat(*phonemes)));
        ++modelHits;
        resolved = true;
      } else {
        logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
        // Leaves resolved unchanged: letters passed through do not count as an answer.
        output.push_back(token);
      }
    } catch (const std::exception& e) {
      logger_.warning("G2P failed for '" + token + "': " + e.what() + "; passing graphemes");
      output.push_back(token);
    }
  }
  if (!wordToPhonemes_.empty())
    logger_.debug("Phonemized " + std::to_string(tokens.size()) + " tokens — lexicon hits: " +
                  std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(modelHits));
  // True when each word fell through to its letters, and also when normalization left no tokens.
  if (!resolved) {
    auto chars = StringUtils::characters(text);
    std::string prefix;
    // Counts characters, not bytes, so the shortened text does not end inside one.
    for (size_t k = 0; k < chars.size() && k < 40; ++k) prefix += chars[k];
    throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" + prefix + "')");
  }
  std::string joined;
  for (size_t k = 0; k < output.size(); ++k) {
    if (k) joined += ' ';
    joined += output[k];
  }
  return joined;
}

std::vector<int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
  return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace voxlet::tts
