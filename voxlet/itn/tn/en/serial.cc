/*
 * Turns a written code into words by cutting it at hyphens and slashes. parse admits a span only
 * if it holds a digit and nothing but letters, digits, known symbols and the two separators, then
 * tries the number-slash-letter reading. Otherwise it hands each piece to render_segment, which
 * appends words to one shared output string. The separators are copied into that string between
 * pieces, and the spacing logic looks for them at its end.
 */
#include "voxlet/itn/tn/en/serial.h"

#include <array>
#include <utility>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::serial {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSymbols = {{
    {"#", "hash"}, {"$", "dollar"}, {"%", "percent"}, {"&", "and"}, {"*", "asterisk"},
    {"+", "plus"}, {"=", "equals"}, {"@", "at"}, {"£", "pound"}, {"¥", "yen"}, {"₩", "won"},
    {"€", "euro"}}};

// The byte length comes back with the word because signs such as "£" take several bytes in UTF-8,
// and callers must step over the whole sign.
std::optional<std::pair<std::string_view, size_t>> symbol_at(std::string_view s, size_t i) {
  for (const auto& [sym, w] : kSymbols)
    if (s.substr(i).starts_with(sym)) return std::make_pair(w, sym.size());
  return std::nullopt;
}

void append_piece(std::string& out, std::string_view piece) {
  if (!out.empty() && out.back() != '-' && out.back() != '/') out += ' ';
  out += piece;
}

}  // namespace

bool render_segment(std::string_view seg, std::string& out) {
  if (seg.empty()) return true;
  // Letters are looked for in this piece alone: in "B-52" the piece "52" counts as having none.
  bool has_letter = false;
  for (char c : seg) has_letter = has_letter || text::is_ascii_alpha(c);
  size_t i = 0;
  while (i < seg.size()) {
    char c = seg[i];
    if (text::is_ascii_alpha(c)) {
      size_t j = i;
      while (j < seg.size() && text::is_ascii_alpha(seg[j])) ++j;
      append_piece(out, seg.substr(i, j - i));
      i = j;
    } else if (text::is_ascii_digit(c)) {
      size_t j = i;
      while (j < seg.size() && text::is_ascii_digit(seg[j])) ++j;
      std::string_view run = seg.substr(i, j - i);
      bool as_number;
      if (!has_letter) {
        // "1234" is read as one number, "12345" and "0123" digit by digit.
        as_number = run.size() <= 4 && run[0] != '0';
      } else {
        // Next to letters, only one or two digits or a round number make a number: "A100" gives
        // "one hundred", "AB123" gives "one two three".
        as_number = run[0] != '0' &&
                    (run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos);
      }
      if (as_number) {
        // Round numbers have no length limit above, so a long row of zeros can overflow here and
        // the whole code is refused.
        auto v = text::parse_i64_digits(run);
        if (!v) return false;
        append_piece(out, number_to_words(*v));
      } else {
        append_piece(out, spell_digits(run));
      }
      i = j;
    } else if (auto sym = symbol_at(seg, i)) {
      append_piece(out, sym->first);
      i += sym->second;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view code = text::trim(span);
  if (code.empty()) return std::nullopt;
  bool digit = false;
  for (size_t i = 0; i < code.size();) {
    char c = code[i];
    if (text::is_ascii_alpha(c) || text::is_ascii_digit(c) || c == '-' || c == '/') {
      digit = digit || text::is_ascii_digit(c);
      ++i;
    } else if (auto sym = symbol_at(code, i)) {
      i += sym->second;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  if (code.size() >= 2) {
    bool upper_head = true;
    // Capitals before a lone final 0, 1 or 2 are refused: "A1" and "AB2" stop here, "A3" and "a1"
    // go on.
    for (char c : code.substr(0, code.size() - 1)) upper_head = upper_head && text::is_ascii_upper(c);
    char last = code.back();
    if (upper_head && (last == '0' || last == '1' || last == '2')) return std::nullopt;
  }
  size_t slash = code.find('/');
  if (slash != std::string_view::npos && slash > 0 && text::all_ascii_digits(code.substr(0, slash)) &&
      code.size() == slash + 2 && text::is_ascii_alpha(code[slash + 1])) {
    auto v = text::parse_i64_digits(code.substr(0, slash));
    if (!v) return std::nullopt;
    return number_to_words(*v) + " per " + std::string(1, static_cast<char>(std::toupper(code[slash + 1])));
  }
  std::string out, segment;
  for (char c : code) {
    if (c == '-' || c == '/') {
      if (!render_segment(segment, out)) return std::nullopt;
      out += c;
      segment.clear();
    } else {
      segment += c;
    }
  }
  if (!render_segment(segment, out)) return std::nullopt;
  if (out == code) return std::nullopt;
  return out;
}

}  // namespace voxlet::itn::tn::en::serial
