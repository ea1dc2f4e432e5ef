/*
 * Supplies the text steps the tokenizers build on, working in grapheme clusters where a user would
 * see one character and in whole strings for merging. puncNorm cleans the raw text.
 * splitAddedTokens then separates known tokens from ordinary text and needs a list that has been
 * through sortAddedTokens, which fills in the lengths and the order it relies on. bpeMerge joins
 * the symbols a caller has cut from the remaining text.
 */
#include "voxlet/tts/chatterbox/chatterbox_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::chatterbox_text {
namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position without advancing, and the loop would not end.
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  // The search resumes behind each hit in the source, so inserted text is not scanned again by the
  // same rule.
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

bool isLowercaseCharacter(const std::string& c) {
  const auto u = toUnicode(c);
  auto upper = u;
  upper.toUpper(icu::Locale::getRoot());
  auto lower = u;
  lower.toLower(icu::Locale::getRoot());
  // Digits, punctuation and scripts without case fail the first test, since upper-casing leaves
  // them unchanged.
  return upper != u && lower == u;
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
  const auto u = toUnicode(text);
  std::vector<std::string> out;
  for (const auto& [start, end] : graphemeRanges(u)) out.push_back(toUtf8(u.tempSubStringBetween(start, end)));
  return out;
}

std::string puncNorm(std::string_view text, const PuncNormRules& rules) {
  if (text.empty()) return "You need to add some text for me to talk.";
  auto chars = characters(text);
  if (!chars.empty() && isLowercaseCharacter(chars.front())) {
    auto u = toUnicode(chars.front());
    u.toUpper(icu::Locale::getRoot());
    chars.front() = toUtf8(u);
  }
  std::string s;
  std::string piece;
  for (const auto& c : chars) {
    // A cluster is judged by its first scalar, so a carriage return and line feed, which form one
    // cluster, count as a single space.
    if (isWhiteSpace(firstScalar(c))) {
      if (!piece.empty()) s += (s.empty() ? "" : " ") + piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) s += (s.empty() ? "" : " ") + piece;
  // Runs after the spaces are collapsed, so a replacement ending in a space can leave two in a
  // row: with "..." → ", " the text "a... b" becomes "a,  b".
  for (const auto& [from, to] : rules.replacements) replaceAll(s, from, to);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return rules.blankResult;
  // Compares the whole last character, not the last byte, so multi-byte enders such as "。" are
  // recognised.
  const auto last = characters(s).back();
  if (std::find(rules.enders.begin(), rules.enders.end(), last) == rules.enders.end()) s += ".";
  return s;
}

void sortAddedTokens(std::vector<AddedToken>& tokens) {
  // Overwrites whatever length the caller set; splitAddedTokens skips tokens whose length is 0.
  for (auto& t : tokens) t.length = characters(t.content).size();
  std::stable_sort(tokens.begin(), tokens.end(), [](const AddedToken& a, const AddedToken& b) { return a.length > b.length; });
}

std::vector<Segment> splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens,
                                      std::optional<std::string_view> onlyAt) {
  std::vector<Segment> out;
  const auto chars = characters(text);
  std::string buffer;
  size_t i = 0;
  while (i < chars.size()) {
    const AddedToken* hit = nullptr;
    if (!onlyAt || chars[i] == *onlyAt) {
      // The list is sorted longest first, so the first match is the longest one. Matching whole
      // clusters means a token whose last character carries a combining mark in the text is not
      // found.
      for (const auto& t : tokens) {
        if (t.length == 0 || i + t.length > chars.size()) continue;
        std::string next;
        for (size_t k = 0; k < t.length; ++k) next += chars[i + k];
        if (next == t.content) {
          hit = &t;
          break;
        }
      }
    }
    if (hit) {
      if (!buffer.empty()) out.push_back({std::nullopt, std::move(buffer)});
      // A moved-from string has an unspecified value, so it is cleared before it collects text
      // again.
      buffer.clear();
      out.push_back({hit->id, {}});
      i += hit->length;
    } else {
      buffer += chars[i++];
    }
  }
  if (!buffer.empty()) out.push_back({std::nullopt, std::move(buffer)});
  return out;
}

// One pair is joined per pass, and the joined symbol takes part in the next. With "l l" ranked 0
// and "h e" ranked 1, h e l l o becomes h e ll o, then he ll o.
void bpeMerge(std::vector<std::string>& symbols, const std::unordered_map<std::string, int>& mergeRank) {
  while (symbols.size() >= 2) {
    int bestRank = std::numeric_limits<int>::max();
    size_t best = symbols.size();
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto it = mergeRank.find(symbols[i] + " " + symbols[i + 1]);
      // The strict comparison keeps the leftmost pair when ranks are equal.
      if (it != mergeRank.end() && it->second < bestRank) {
        bestRank = it->second;
        best = i;
      }
    }
    if (best == symbols.size()) return;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<ptrdiff_t>(best) + 1);
  }
}

std::optional<int> integerId(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // The JSON library stores non-negative integers as unsigned, so each signedness gets its own
    // range check before narrowing.
    if (value.is_number_unsigned()) {
      const auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(u);
    }
    const auto v = value.get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(v);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 is accepted as 3, while 3.5 is refused. The range has to be checked before the cast,
    // which is undefined for values outside int.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    return static_cast<int>(d);
  }
  return std::nullopt;
}

std::vector<std::string> lines(std::string_view contents) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The <= yields a last line even behind a final line feed: "a\n" gives "a" and "", and empty
  // contents give one empty line.
  while (pos <= contents.size()) {
    size_t end = contents.find('\n', pos);
    if (end == std::string_view::npos) end = contents.size();
    auto line = contents.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    pos = end + 1;
  }
  return out;
}

}  // namespace voxlet::tts::chatterbox_text
