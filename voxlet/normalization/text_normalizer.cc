/*
 * Wraps the C normalization library and hides ambiguous words such as "period" from it where they
 * are used as ordinary words. The sentence methods go through maskedSentence: mask swaps such
 * words for placeholder characters, the library normalizes the text, and unmask puts the words
 * back. The other methods pass the text on unmasked. Strings returned by the library go through
 * takeString, which copies and frees them. If the library returns null, the caller gets the input
 * text back.
 */
#include "voxlet/normalization/text_normalizer.h"

#include <array>
#include <cctype>
#include <vector>

#include "voxlet/itn/nemo_normalization.h"

namespace voxlet {
namespace {

// Pieces are compared whole and without regard to case, so "Period" is ambiguous but "period,"
// with its comma is not.
constexpr std::array<std::string_view, 9> kAmbiguous = {
    "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};

bool is_ambiguous(std::string_view piece) {
  std::string l(piece);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view w : kAmbiguous)
    if (l == w) return true;
  return false;
}

// Encodes a character of Unicode's private use area as three UTF-8 bytes. Index 0 is U+E000, bytes
// EE 80 80; index 65 is U+E041, bytes EE 81 81. The area holds 6400 characters, up to U+F8FF.
std::string placeholder(std::size_t index) {
  char32_t c = 0xE000 + static_cast<char32_t>(index);
  std::string s;
  s.push_back(static_cast<char>(0xE0 | (c >> 12)));
  s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return s;
}

// Takes ownership of a library string and copies it out.
std::optional<std::string> takeString(char* s) {
  // Null means no result and must be caught first, since std::string cannot be built from a null
  // pointer.
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  // The memory belongs to the library, so its own function must release it, and only after the
  // copy is made.
  nemo_free_string(s);
  return out;
}

// A string_view need not end in a zero byte, which the C functions rely on; the copy adds it.
std::string c_arg(std::string_view s) { return std::string(s); }

}  // namespace

TextNormalizer::TextNormalizer() : tagger_(WordNetTagger::shared()) {}
// A null tagger is allowed and turns masking off.
TextNormalizer::TextNormalizer(std::shared_ptr<const LexicalTagger> tagger) : tagger_(std::move(tagger)) {}

TextNormalizer& TextNormalizer::shared() {
  static TextNormalizer instance;
  return instance;
}

TextNormalizer::Mask TextNormalizer::mask(std::string_view text) const {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t sp = text.find(' ', start);
    std::size_t end = sp == std::string_view::npos ? text.size() : sp;
    // Empty pieces between repeated spaces are dropped. The pieces are views into text, so text
    // must outlive them.
    if (end > start) pieces.push_back(text.substr(start, end - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  bool any = false;
  for (std::string_view p : pieces) any = any || is_ambiguous(p);
  Mask m;
  // With nothing to hide, the text goes through unchanged, including its spacing, and the restore
  // list stays empty.
  if (!any || !tagger_) {
    m.text = std::string(text);
    return m;
  }
  std::vector<std::string> out;
  for (std::string_view p : pieces) {
    // A single word has no neighbours to judge by, so it is left for the library to treat.
    if (!is_ambiguous(p) || pieces.size() < 2) {
      out.emplace_back(p);
      continue;
    }
    std::size_t at = text.find(p);
    std::optional<LexicalClass> cls;
    if (at != std::string_view::npos) cls = tagger_->lexicalClass(text, at);
    // A tag means the word is used as an ordinary word and must be hidden; no tag leaves it
    // visible to the library. If "period" in "the period of time" is tagged as a noun, the library
    // sees "the", U+E000, "of time".
    if (cls && (*cls == LexicalClass::noun || *cls == LexicalClass::verb ||
                *cls == LexicalClass::adjective || *cls == LexicalClass::adverb)) {
      // Numbering by the words hidden so far gives each its own placeholder, so unmask can tell
      // them apart.
      std::string ph = placeholder(m.restore.size());
      m.restore.emplace_back(ph, std::string(p));
      out.push_back(ph);
    } else {
      out.emplace_back(p);
    }
  }
  // Pieces are joined by single spaces, so on this path runs of spaces shrink to one.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) m.text += ' ';
    m.text += out[i];
  }
  return m;
}

// Restores the original spelling, capitals included. A placeholder that no longer occurs in the
// text is passed over.
std::string TextNormalizer::unmask(std::string text, const Mask& mask) {
  for (const auto& [ph, word] : mask.restore) {
    std::size_t at = 0;
    while ((at = text.find(ph, at)) != std::string::npos) {
      text.replace(at, ph.size(), word);
      // Continues behind the inserted word, so the search does not scan it again.
      at += word.size();
    }
  }
  return text;
}

std::optional<std::string> TextNormalizer::maskedSentence(std::string_view text,
                                                          std::uint32_t maxSpanTokens,
                                                          bool withOptions) const {
  Mask m = mask(text);
  // maxSpanTokens reaches the library only on the first branch; callers passing false give 0 as a
  // filler.
  char* r = withOptions ? nemo_normalize_sentence_with_options(m.text.c_str(), 0, maxSpanTokens, 0)
                        : nemo_normalize_sentence(m.text.c_str());
  auto out = takeString(r);
  // Nothing is returned instead of the input, so the ASRResult overload can tell failure from
  // success.
  if (!out) return std::nullopt;
  return unmask(std::move(*out), m);
}

std::string TextNormalizer::normalize(std::string_view text) const {
  std::string a = c_arg(text);
  return takeString(nemo_normalize(a.c_str())).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
  return maskedSentence(text, 0, false).value_or(std::string(text));
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
  return maskedSentence(text, maxSpanTokens, true).value_or(std::string(text));
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
  auto normalized = maskedSentence(result.text, 0, false);
  // On failure or an unchanged text the whole result is returned as it came, performance metrics
  // included.
  if (!normalized || *normalized == result.text) return result;
  ASRResult out;
  out.text = std::move(*normalized);
  out.confidence = result.confidence;
  out.duration = result.duration;
  out.processingTime = result.processingTime;
  // The timings are carried over as they are, so they still describe the tokens as recognized, not
  // the rewritten text.
  out.tokenTimings = result.tokenTimings;
  // A result with rewritten text carries no performance metrics.
  out.performanceMetrics = std::nullopt;
  out.ctcDetectedTerms = result.ctcDetectedTerms;
  out.ctcAppliedTerms = result.ctcAppliedTerms;
  return out;
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
  std::string a = c_arg(text);
  return takeString(nemo_tn_normalize(a.c_str())).value_or(std::string(text));
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
  std::string a = c_arg(text);
  return takeString(nemo_tn_normalize_sentence(a.c_str())).value_or(std::string(text));
}

// The rule calls receive nothing of this object, so rules belong to the library and are shared by
// all TextNormalizer instances. That is also why these methods can be const.
void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
  std::string s = c_arg(spoken), w = c_arg(written);
  nemo_add_rule(s.c_str(), w.c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
  std::string s = c_arg(spoken);
  return nemo_remove_rule(s.c_str()) != 0;
}

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

std::uint32_t TextNormalizer::ruleCount() const { return nemo_rule_count(); }

std::optional<std::string> TextNormalizer::version() const {
  // This pointer is const and is not handed to nemo_free_string, unlike the results above; it is
  // only copied.
  const char* v = nemo_version();
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace voxlet
