#include "voxlet/itn/itn/en/whitelist.h"

#include <unicode/uchar.h>

#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en {
namespace whitelist {
namespace {

struct Replacement {
  std::string_view spoken;
  std::string_view written;
  bool whole_text;
};

constexpr std::array<Replacement, 12> kReplacements = {{
    {"l g a eleven fifty", "LGA 1150", false},
    {"p c i e x eight", "PCIe x8", true},
    {"s and p five hundred", "S&P 500", false},
    {"seven eleven", "7-eleven", false},
    {"cat five e", "CAT5e", true},
    {"c u d n n", "cuDNN", true},
    {"r t x", "RTX", true},
    {"for example", "e.g.", false},
    {"doctor", "dr.", false},
    {"misses", "mrs.", false},
    {"mister", "mr.", false},
    {"saint", "st.", false},
}};

bool is_word_char(std::string_view s, size_t pos, bool before) {
  if (before) {
    if (pos == 0) return false;
    size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    size_t len;
    char32_t c = text::decode_at(s, b, &len);
    return u_isalnum(static_cast<UChar32>(c));
  }
  if (pos >= s.size()) return false;
  size_t len;
  char32_t c = text::decode_at(s, pos, &len);
  return u_isalnum(static_cast<UChar32>(c));
}

// First occurrence of `phrase` in `s` that stands as whole words.
size_t find_word(std::string_view s, std::string_view phrase) {
  size_t from = 0;
  while (true) {
    size_t p = s.find(phrase, from);
    if (p == std::string_view::npos) return p;
    if (!is_word_char(s, p, true) && !is_word_char(s, p + phrase.size(), false)) return p;
    from = p + 1;
  }
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  std::string l = text::to_lower(input);
  std::string_view k = text::trim(l);
  std::string w(input);
  bool touched = false;
  for (const Replacement& r : kReplacements) {
    if (r.whole_text) {
      if (k == r.spoken) return std::string(r.written);
      continue;
    }
    if (find_word(l, r.spoken) == std::string_view::npos) continue;
    touched = true;
    text::Lowered lw(w);
    size_t at = find_word(lw.str(), r.spoken);
    if (at == std::string_view::npos) continue;
    size_t ob = lw.begin_of(at);
    size_t oe = lw.end_of(at + r.spoken.size());
    std::string written(r.written);
    size_t len;
    char32_t first = text::decode_at(w, ob, &len);
    if (u_isupper(static_cast<UChar32>(first)) && !written.empty() && text::is_ascii_lower(written[0]))
      written[0] = static_cast<char>(written[0] - 32);
    w = w.substr(0, ob) + written + w.substr(oe);
  }
  if (!touched) return std::nullopt;
  return w;
}

}  // namespace whitelist

namespace punctuation {

std::optional<std::string> parse(std::string_view input) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kNames = {{
      {"exclamation point", "!"}, {"exclamation mark", "!"}, {"question mark", "?"},
      {"open parenthesis", "("}, {"close parenthesis", ")"}, {"left parenthesis", "("},
      {"right parenthesis", ")"}, {"open bracket", "["}, {"close bracket", "]"},
      {"left bracket", "["}, {"right bracket", "]"}, {"open brace", "{"}, {"close brace", "}"},
      {"left brace", "{"}, {"right brace", "}"}, {"double quote", "\""}, {"single quote", "'"},
      {"forward slash", "/"}, {"pipe", "|"}, {"back slash", "\\"}, {"period", "."},
      {"dot", "."}, {"comma", ","}, {"colon", ":"}, {"semicolon", ";"}, {"hyphen", "-"},
      {"dash", "-"}, {"ellipsis", "..."}, {"ampersand", "&"}, {"asterisk", "*"},
      {"at sign", "@"}, {"hash", "#"}, {"percent", "%"}, {"plus", "+"}, {"equals", "="},
      {"tilde", "~"}, {"underscore", "_"}, {"slash", "/"}}};
  std::string lower = text::to_lower(input);
  std::string_view t = text::trim(lower);
  for (const auto& [name, symbol] : kNames)
    if (t == name) return std::string(symbol);
  return std::nullopt;
}

}  // namespace punctuation

namespace word {

std::optional<std::string> parse(std::string_view input) {
  auto words = text::split_ws(input);
  if (words.size() >= 2) {
    if (auto v = cardinal::words_to_number(words.back())) {
      std::string letters;
      bool ok = true;
      for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i].size() != 1 || !text::is_ascii_alpha(words[i][0])) {
          ok = false;
          break;
        }
        letters += words[i];
      }
      if (ok) return letters + text::to_string_i128(*v);
    }
  }
  if (input.size() > 1) {
    char last = input.back();
    bool punct = (last >= 0x21 && last <= 0x2F) || (last >= 0x3A && last <= 0x40) ||
                 (last >= 0x5B && last <= 0x60) || (last >= 0x7B && last <= 0x7E);
    if (punct) {
      if (auto x = cardinal::parse_with_reading(input.substr(0, input.size() - 1),
                                                &cardinal::words_to_number))
        return *x + " " + std::string(1, last);
    }
  }
  return std::nullopt;
}

}  // namespace word
}  // namespace voxlet::itn::itn::en
