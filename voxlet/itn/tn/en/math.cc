/*
 * Holds two readers, one for equations and one for ranges, sums and "x" pairs. The equation reader
 * works token by token and gives up at the first token it cannot read. The range reader cuts the
 * span in two at a sign and hands each side to the parser for money, time, measures, dates or
 * plain numbers, and the order of its tests decides which reading wins. Some tests return nullopt
 * at once when a side fails, while others let the later ones try.
 */
#include "voxlet/itn/tn/en/math.h"

#include <vector>

#include "voxlet/itn/tn/en/date.h"
#include "voxlet/itn/tn/en/measure.h"
#include "voxlet/itn/tn/en/money.h"
#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/tn/en/telephone.h"
#include "voxlet/itn/tn/en/time.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en {
namespace math {

// An equals sign is required; "x=2+3" gives "x equals two plus three". A token mixing letters and
// digits, such as "2x", refuses the whole span.
std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (!text::contains(t, "=")) return std::nullopt;
  std::string spaced;
  // Spaces around the operators let text without spaces split into tokens. A minus sign in front
  // of a number is also cut off and read as "minus".
  for (char c : t) {
    if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::vector<std::string> out;
  for (std::string_view tok : text::split_ws(spaced)) {
    if (tok == "+") out.emplace_back("plus");
    else if (tok == "-") out.emplace_back("minus");
    else if (tok == "*") out.emplace_back("times");
    else if (tok == "/") out.emplace_back("divided by");
    else if (tok == "=") out.emplace_back("equals");
    else if (text::all_ascii_digits(tok)) {
      auto v = text::parse_i64_digits(tok);
      if (!v) return std::nullopt;
      out.push_back(number_to_words(*v));
    } else if (text::all_ascii_alpha(tok)) {
      out.emplace_back(tok);
    } else {
      return std::nullopt;
    }
  }
  if (out.empty()) return std::nullopt;
  return text::join(out, " ");
}

}  // namespace math

namespace range {
namespace {

// Compares string prefixes, not single characters, because signs such as "€" take several bytes in
// UTF-8.
bool starts_with_currency(std::string_view s) {
  for (std::string_view c : {"$", "£", "¥", "₩", "€"})
    if (s.starts_with(c)) return true;
  return false;
}

// Checks the form only, as in "1980s" or "'80s"; date::parse still decides whether the number is a
// decade.
bool decade_shape(std::string_view s) {
  if (s.starts_with("'")) s.remove_prefix(1);
  if (s.size() < 2 || s.back() != 's') return false;
  return text::all_ascii_digits(s.substr(0, s.size() - 1));
}

// A local telephone number (555-1234) is read by the telephone rule, not as
// a range of two numbers: exchange codes never begin with 0 or 1.
bool is_local_number(std::string_view left, std::string_view right) {
  return left.size() == 3 && right.size() == 4 && text::all_ascii_digits(left) &&
         text::all_ascii_digits(right) && left[0] >= '2';
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  // "mid-1980s" gives "mid nineteen eighties". Its dash is not a range, so this comes before the
  // split below.
  if (t.size() > 3 && t.starts_with("mid-")) {
    if (auto d = date::parse(t.substr(4))) return "mid " + *d;
    return std::nullopt;
  }
  // With text on both sides of the plus, the answer is final even when a side is not a number.
  if (size_t plus = t.find('+'); plus != std::string_view::npos) {
    std::string_view l = text::trim(t.substr(0, plus)), r = text::trim(t.substr(plus + 1));
    if (!l.empty() && !r.empty()) {
      auto a = cardinal::parse(l), b = cardinal::parse(r);
      if (a && b) return *a + " plus " + *b;
      return std::nullopt;
    }
  }
  // Unlike the plus case, a failure here goes on, since text containing an "x" may still be a
  // range with a dash.
  if (size_t x = t.find('x'); x != std::string_view::npos) {
    std::string_view l = text::trim(t.substr(0, x)), r = text::trim(t.substr(x + 1));
    if (!l.empty() && !r.empty()) {
      auto a = cardinal::parse(l), b = cardinal::parse(r);
      if (a && b) return *a + " x " + *b;
    }
  }
  size_t dash = t.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view l = text::trim(t.substr(0, dash)), r = text::trim(t.substr(dash + 1));
  if (l.empty() || r.empty()) return std::nullopt;
  // Two currency signs settle the kind: both sides have to parse as money, or the span is refused.
  if (starts_with_currency(l) && starts_with_currency(r)) {
    auto a = money::parse(l), b = money::parse(r);
    if (a && b) return *a + " to " + *b;
    return std::nullopt;
  }
  {
    auto a = time::parse(l), b = time::parse(r);
    if (a && b) return *a + " to " + *b;
  }
  // The unit stands on the right side only, as in "5-10 kg", so the left is read as a plain
  // number.
  if (auto m = measure::parse(r)) {
    auto a = cardinal::parse(l);
    if (!a) return std::nullopt;
    return *a + " to " + *m;
  }
  if (decade_shape(l) && decade_shape(r)) {
    auto a = date::parse(l), b = date::parse(r);
    if (a && b) return *a + " to " + *b;
    return std::nullopt;
  }
  // Four digits on the left are read as a year: "1998-2003" gives "nineteen ninety eight to two
  // thousand three". A right side of another length, as in "1998-99", is read as a plain number.
  if (l.size() == 4 && text::all_ascii_digits(l) && text::all_ascii_digits(r)) {
    std::string left = date::verbalize_year(*text::parse_u32_digits(l));
    std::optional<std::string> right =
        r.size() == 4 ? std::optional<std::string>(date::verbalize_year(*text::parse_u32_digits(r)))
                      : cardinal::parse(r);
    if (!right) return std::nullopt;
    return left + " to " + *right;
  }
  if (is_local_number(l, r)) return std::nullopt;
  // Two plain numbers keep the dash in the output instead of "to", as nothing here shows that a
  // range is meant.
  auto a = cardinal::parse(l), b = cardinal::parse(r);
  if (a && b) return *a + " - " + *b;
  return std::nullopt;
}

}  // namespace range
}  // namespace voxlet::itn::tn::en
