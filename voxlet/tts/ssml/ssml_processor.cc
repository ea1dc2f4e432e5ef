/*
 * Replaces each recognised element with the words to be spoken and works out which word of the
 * result each pronunciation belongs to. process makes two passes over the parser's tags: the first
 * splices the spoken text in from the last element to the first, the second finds where each
 * phoneme element's content landed and counts the words before it. The helpers here judge
 * graphemes and cut phoneme strings for that second pass.
 */
#include "voxlet/tts/ssml/ssml_processor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "voxlet/tts/shared/tts_text.h"
#include "voxlet/tts/ssml/say_as_interpreter.h"

namespace voxlet::tts {
namespace {

bool isPhoneticApostrophe(UChar32 c) {
  return c == 0x27 || c == 0x2BC || c == 0x201B || c == 0x2035 || c == 0x2032;
}

// Judges one grapheme cluster. Its first scalar decides for letters and numbers, and an apostrophe
// counts only when it is the whole cluster.
bool isWordCharacter(const icu::UnicodeString& ch) {
  UChar32 first = ch.char32At(0);
  if (u_hasBinaryProperty(first, UCHAR_ALPHABETIC) || isNumberScalar(first)) return true;
  if (ch.length() == U16_LENGTH(first) && isPhoneticApostrophe(first)) return true;
  for (int32_t i = 0; i < ch.length(); i = ch.moveIndex32(i, 1)) {
    UChar32 c = ch.char32At(i);
    // The Emoji property also covers "#", so a lone "#" counts as a word.
    if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) || u_hasBinaryProperty(c, UCHAR_EMOJI)) return true;
  }
  return false;
}

std::vector<std::string> scalarStrings(std::string_view text) {
  std::vector<std::string> out;
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one scalar, so [start, i) holds exactly its bytes.
    U8_NEXT(text.data(), i, n, c);
    out.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

}  // namespace

// A word is counted when the first non-word grapheme after it appears, so one still open at the
// cut is left out. An element glued to preceding letters therefore gets the index of the word it
// continues.
int64_t SSMLProcessor::countWordsBeforeIndex(std::string_view text, size_t position) {
  icu::UnicodeString u = toUnicode(text.substr(0, std::min(position, text.size())));
  int64_t count = 0;
  bool inWord = false;
  for (auto [s, e] : graphemeRanges(u)) {
    if (isWordCharacter(u.tempSubStringBetween(s, e))) {
      inWord = true;
    } else if (inWord) {
      ++count;
      inWord = false;
    }
  }
  return count;
}

std::vector<std::string> SSMLProcessor::tokenizePhonemes(std::string_view ph) {
  std::string trimmed = trimSpacesAndTabs(ph);
  // An empty phoneme string takes this path too and yields one empty token, not an empty list.
  if (trimmed.find(' ') == std::string::npos) return {trimmed};
  return splitDroppingEmpty(trimmed, ' ');
}

SSMLProcessingResult SSMLProcessor::process(std::string_view input) {
  if (input.find('<') == std::string_view::npos) return {std::string(input), {}};
  // The tags' offsets are those of well-formed UTF-8.
  std::string text = toUtf8(toUnicode(input));
  std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);

  struct Replaced {
    size_t begin;
    size_t oldLength;
    size_t newLength;
    // Points into tags, which must stay unchanged until the overrides are built.
    const SSMLParsedTag::Phoneme* phoneme;
  };
  std::vector<Replaced> replaced;
  for (const auto& tag : tags) {
    std::string spoken;
    const SSMLParsedTag::Phoneme* phoneme = nullptr;
    if (const auto* p = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      spoken = p->content;
      phoneme = p;
    } else if (const auto* s = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      // An empty alias would silence the word; the written content is read instead.
      spoken = trimWhiteSpace(s->alias).empty() ? s->content : s->alias;
    } else {
      const auto& a = std::get<SSMLParsedTag::SayAs>(tag.type);
      spoken = SayAsInterpreter::interpret(a.content, a.interpretAs, a.format);
    }
    // The parser lists the last element first, so nothing before tag.begin has moved yet and its
    // offsets still hold.
    text.replace(tag.begin, tag.end - tag.begin, spoken);
    replaced.push_back({tag.begin, tag.end - tag.begin, spoken.size(), phoneme});
  }

  std::vector<TtsPhoneticOverride> overrides;
  for (const auto& r : replaced) {
    if (!r.phoneme) continue;
    // Where the content begins once every element before it has been replaced.
    size_t position = r.begin;
    // For "<phoneme ph='a'>x</phoneme> <phoneme ph='b'>y</phoneme>" the second element begins at
    // byte 28; the first shrank from 27 bytes to 1, so the position is 28 + 1 - 27 = 2 in "x y".
    for (const auto& other : replaced)
      if (other.begin < r.begin) position = position + other.newLength - other.oldLength;
    TtsPhoneticOverride o;
    o.wordIndex = countWordsBeforeIndex(text, position);
    o.tokens = tokenizePhonemes(r.phoneme->ph);
    o.scalarTokens = scalarStrings(r.phoneme->ph);
    o.raw = r.phoneme->ph;
    o.word = trimSpacesAndTabs(r.phoneme->content);
    overrides.push_back(std::move(o));
  }
  // Stability keeps elements with the same word index in the parser's order, the later one first.
  std::stable_sort(overrides.begin(), overrides.end(),
                   [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
  return {std::move(text), std::move(overrides)};
}

}  // namespace voxlet::tts
