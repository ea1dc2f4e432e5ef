/*
 * Finds elements with one regular expression per kind, run over a UTF-16 copy of the text, and
 * reports them with UTF-8 byte offsets. parse first builds a table from UTF-16 index to byte
 * offset, then collects the matches of each pattern in turn, reading their attributes with small
 * patterns of their own. An element without its required attribute is dropped, and a final sort
 * merges the three kinds into one order.
 */
#include "voxlet/tts/ssml/ssml_tag_parser.h"

#include <algorithm>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

// Group 1 runs to the first ">" and group 2 may not contain "<", so an element wrapped around
// another cannot match and only the inner one is found. The static is compiled on the first call,
// which C++ makes safe across threads.
const IcuRegex& phonemePattern() {
  static const IcuRegex r(u"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", UREGEX_CASE_INSENSITIVE);
  return r;
}
const IcuRegex& subPattern() {
  static const IcuRegex r(u"<sub\\s+([^>]+)>([^<]*)</sub>", UREGEX_CASE_INSENSITIVE);
  return r;
}
const IcuRegex& sayAsPattern() {
  static const IcuRegex r(u"<say-as\\s+([^>]+)>([^<]*)</say-as>", UREGEX_CASE_INSENSITIVE);
  return r;
}

// Attribute patterns are cheap and rare (one read per element), so they are
// compiled at each read rather than kept.
std::optional<std::string> attribute(const icu::UnicodeString& attributes, const char16_t* name) {
  // The word boundary keeps "ph" from matching the end of a longer word, but a hyphen is a
  // boundary too, so data-ph is read as ph.
  icu::UnicodeString pattern(u"\\b");
  pattern += name;
  // Either quote character opens the value and the next one of either kind ends it.
  pattern += u"\\s*=\\s*[\"']([^\"']*)[\"']";
  IcuRegex regex(pattern.getTerminatedBuffer(), UREGEX_CASE_INSENSITIVE);
  auto m = regex.firstMatch(attributes);
  if (!m || !m->groups[1]) return std::nullopt;
  // An attribute with nothing between its quotes gives an empty string, distinct from the nullopt
  // of an absent one.
  return toUtf8(*m->groups[1]);
}

}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parse(std::string_view text) {
  std::vector<SSMLParsedTag> tags;
  if (text.find('<') == std::string_view::npos) return tags;
  icu::UnicodeString u = toUnicode(text);
  // Match ranges are UTF-16; the tags carry UTF-8 byte offsets.
  std::vector<size_t> bytesBefore(static_cast<size_t>(u.length()) + 1, 0);
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    int32_t next = u.moveIndex32(i, 1);
    size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // Both units of a surrogate pair get the offset after the whole scalar: "ü😀" gives the table
    // 0, 2, 6, 6.
    for (int32_t k = i + 1; k <= next; ++k) bytesBefore[static_cast<size_t>(k)] = bytesBefore[static_cast<size_t>(i)] + width;
    i = next;
  }
  auto byteOffset = [&](int32_t utf16) { return bytesBefore[static_cast<size_t>(utf16)]; };

  auto collect = [&](const IcuRegex& pattern, auto build) {
    for (const auto& m : pattern.findAll(u)) {
      if (!m.groups[1] || !m.groups[2]) continue;
      auto type = build(*m.groups[1], toUtf8(*m.groups[2]));
      if (!type) continue;
      tags.push_back(SSMLParsedTag{std::move(*type), byteOffset(m.start), byteOffset(m.end)});
    }
  };
  collect(phonemePattern(), [](const icu::UnicodeString& attrs, std::string content) -> std::optional<SSMLParsedTag::TagType> {
    auto ph = attribute(attrs, u"ph");
    if (!ph) return std::nullopt;
    return SSMLParsedTag::Phoneme{attribute(attrs, u"alphabet").value_or("ipa"), *ph, std::move(content)};
  });
  collect(subPattern(), [](const icu::UnicodeString& attrs, std::string content) -> std::optional<SSMLParsedTag::TagType> {
    auto alias = attribute(attrs, u"alias");
    if (!alias) return std::nullopt;
    return SSMLParsedTag::Sub{*alias, std::move(content)};
  });
  collect(sayAsPattern(), [](const icu::UnicodeString& attrs, std::string content) -> std::optional<SSMLParsedTag::TagType> {
    auto interpretAs = attribute(attrs, u"interpret-as");
    if (!interpretAs) return std::nullopt;
    return SSMLParsedTag::SayAs{*interpretAs, attribute(attrs, u"format"), std::move(content)};
  });
  // Last start first, so a caller can replace elements in this order without shifting the offsets
  // still to come.
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.begin > b.begin; });
  return tags;
}

}  // namespace voxlet::tts
