/*
 * Rewrites short written forms as the words to say, using two independent parsers that return
 * nullopt when they don't apply, so a caller can try its next rule. The whitelist parser looks the
 * trimmed span up in a fixed table, then tries to join dotted initials. The word parser cuts one
 * token into runs of letters, runs of digits and symbols, turns the digits and symbols into words,
 * and joins the pieces with spaces.
 */
#include "voxlet/itn/tn/en/whitelist.h"

#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en {
namespace whitelist {

// Built once on first use and never freed, so the reference stays valid until the process ends.
// The std::less<> comparator lets parse() search with a string_view without building a string.
const std::map<std::string, std::string, std::less<>>& WHITELIST() {
  static const auto* table = new std::map<std::string, std::string, std::less<>>{
      {"Dr.", "doctor"}, {"Dr", "doctor"}, {"Mrs.", "misses"}, {"Mrs", "misses"},
      {"Mr.", "mister"}, {"Mr", "mister"}, {"Ms.", "miss"}, {"Ms", "miss"},
      {"St.", "saint"}, {"St", "saint"}, {"Prof.", "professor"}, {"Jr.", "junior"},
      {"Sr.", "senior"}, {"Gen.", "general"}, {"Gov.", "governor"}, {"Sgt.", "sergeant"},
      {"Capt.", "captain"}, {"Lt.", "lieutenant"}, {"Rev.", "reverend"},
      {"e.g.", "for example"}, {"i.e.", "that is"}, {"etc.", "et cetera"},
      {"vs.", "versus"}, {"vs", "versus"}, {"ft.", "feet"}, {"in.", "inches"},
      {"oz.", "ounces"}, {"lb.", "pounds"}, {"lbs.", "pounds"}, {"Ave.", "avenue"},
      {"Blvd.", "boulevard"}, {"Dept.", "department"}, {"Inc.", "incorporated"},
      {"Corp.", "corporation"}, {"Ltd.", "limited"}, {"Co.", "company"}, {"No.", "number"},
      {"approx.", "approximately"}, {"tv", "TV"}, {"ssn", "SSN"}, {"401(k)", "four oh one k"}};
  return *table;
}

std::optional<std::string> merge_initials(std::string_view span) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Runs one step past the end so that the last piece is closed even without a trailing dot: "U.S"
  // gives U and S. Empty pieces, as between ". ", are dropped.
  for (size_t i = 0; i <= span.size(); ++i) {
    if (i == span.size() || span[i] == '.' || span[i] == ' ') {
      if (i > start) pieces.push_back(span.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() < 2) return std::nullopt;
  std::string out;
  for (std::string_view p : pieces) {
    // One piece that isn't a single capital rejects the whole span, so "Ph.D." and "a.m." are not
    // merged.
    if (p.size() != 1 || !text::is_ascii_upper(p[0])) return std::nullopt;
    out += p;
  }
  return out;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  const auto& table = WHITELIST();
  if (auto it = table.find(t); it != table.end()) return it->second;
  // merge_initials also splits at spaces, so without this test "A B" would become "AB".
  if (!text::contains(t, ".")) return std::nullopt;
  return merge_initials(t);
}

}  // namespace whitelist

namespace word {
namespace {

// On a match, stores the symbol's length in bytes in *len, since "£" takes two in UTF-8 and "€"
// three; otherwise *len is left untouched.
std::optional<std::string_view> symbol_word(std::string_view s, size_t i, size_t* len) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> k = {{
      {"#", "hash"}, {"$", "dollar"}, {"%", "percent"}, {"&", "and"}, {"*", "asterisk"},
      {"+", "plus"}, {"/", "slash"}, {"=", "equal sign"}, {"@", "at"}, {"^", "circumflex"},
      {"_", "underscore"}, {"|", "vertical bar"}, {"~", "tilde"}, {"£", "pound"}, {"¥", "yen"},
      {"§", "section"}, {"©", "copyright"}, {"®", "registered trademark"}, {"°", "degree"},
      {"º", "degree"}, {"₩", "won"}}};
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> k2 = {{
      {"€", "euro"}, {"™", "trademark"}}};
  for (const auto& [sym, w] : k)
    if (s.substr(i).starts_with(sym)) {
      *len = sym.size();
      return w;
    }
  for (const auto& [sym, w] : k2)
    if (s.substr(i).starts_with(sym)) {
      *len = sym.size();
      return w;
    }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty() || text::contains_ws(t)) return std::nullopt;
  // Would otherwise be read as "and slash or".
  if (text::ascii_lower(t) == "and/or") return std::nullopt;
  std::vector<std::string> pieces;
  bool symbol = false, digits = false, small = false;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (text::is_ascii_alpha(c)) {
      size_t j = i;
      while (j < t.size() && text::is_ascii_alpha(t[j])) {
        small = small || text::is_ascii_lower(t[j]);
        ++j;
      }
      pieces.emplace_back(t.substr(i, j - i));
      i = j;
    } else if (text::is_ascii_digit(c)) {
      size_t j = i;
      while (j < t.size() && text::is_ascii_digit(t[j])) ++j;
      pieces.push_back(spell_digits(t.substr(i, j - i)));
      digits = true;
      i = j;
    } else {
      size_t len = 0;
      auto w = symbol_word(t, i, &len);
      // A character outside the tables, such as "." or "-", rejects the whole token rather than
      // being dropped.
      if (!w) return std::nullopt;
      pieces.emplace_back(*w);
      symbol = true;
      i += len;
    }
  }
  // Without a symbol, a token needs both a digit and a lowercase letter: "mp3" passes, while
  // "B2B", "123" and "hello" are refused.
  if (!symbol && !(digits && small)) return std::nullopt;
  std::string out = text::join(pieces, " ");
  if (out == t) return std::nullopt;
  return out;
}

}  // namespace word
}  // namespace voxlet::itn::tn::en
