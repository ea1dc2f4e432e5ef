/*
 * Builds transducers that turn digit strings into number words, and others that reduce written
 * whole numbers to bare digits. Small string tables are joined by unions and repeats, and a
 * composition often serves as a length filter, so that a branch sees only runs of the right size.
 * Nothing is kept between calls. Where two readings overlap, the lower weight wins.
 */
#include "voxlet/itn/fst/grammars/numbers.h"

#include <cstdio>

namespace voxlet::itn::fst::grammars {

// Tens and ones are looked up apart and joined, so 39 gives XXX and IX. The tens table ends at
// LXXX, and a larger `max` would index past it.
std::vector<std::pair<std::string, std::string>> roman_numerals(int max) {
  static const char* const kOnes[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  static const char* const kTens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX"};
  std::vector<std::pair<std::string, std::string>> out;
  for (int n = 1; n <= max; ++n) out.push_back({std::string(kTens[n / 10]) + kOnes[n % 10], std::to_string(n)});
  return out;
}

G number_table(int lo, int hi, int width, const std::function<std::string(int)>& say) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int v = lo; v <= hi; ++v) {
    std::string s = say(v);
    if (s == "-") continue;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width > 0 ? width : 1, v);
    pairs.push_back({buf, s});
  }
  return string_map(pairs);
}

// `acc_top` grows from the highest group down: each step takes a number that starts at group k, or
// a longer one followed by the full width of k. With widths {3, 3}, "1005" reads "1" as the top
// group and "005" through mid(0); in "1000" the zeros vanish without a joiner. `widths` must not
// be empty.
G cardinal_words(const NumberSystem& ns) {
  // T0 | (T1 | (T2 | T3 M2) M1) M0: every group transducer appears once.
  const int K = static_cast<int>(ns.widths.size());
  auto mid = [&](int k) {
    return del(std::string(static_cast<std::size_t>(ns.widths[k]), '0')) | (ins(ns.joiner) + ns.group(k, false));
  };
  G acc_top = ns.group(K - 1, true);
  for (int k = K - 2; k >= 0; --k) acc_top = ns.group(k, true) | (acc_top + mid(k));
  return optimize(cross("0", ns.zero) | acc_top);
}

G spell_digits(const std::vector<std::string>& digit_words, const std::string& sep) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int d = 0; d < 10; ++d) pairs.push_back({std::string(1, static_cast<char>('0' + d)), digit_words[d]});
  G one = string_map(pairs);
  return one + star(ins(sep) + one);
}

G fraction_digits_as_number(const G& card, const std::string& zero, const G& spell) {
  // The next line caps the whole at three digits, zeros included. "05" is read here as `zero` and
  // then `card` on "5", while "00" has no nonzero digit to start `card` and is spelled.
  const G as_number = repeat(cross("0", zero + " "), 0, 2) + compose(nonzero_digit() + repeat(digit(), 0, 2), card);
  return compose(repeat(digit(), 1, 3), as_number) | compose(repeat(acc("0"), 1, 3), spell) |
         compose(digits_n(4) + star(digit()), spell);
}

G plain_integer(int max_digits) { return acc("0") | (nonzero_digit() + repeat(digit(), 0, max_digits - 1)); }

G grouped_integer(const std::string& separator, int max_groups) {
  G group = del(separator) + repeat(digit(), 3, 3);
  return nonzero_digit() + repeat(digit(), 0, 2) + repeat(group, 1, max_groups - 1);
}

ClassFamily long_digit_runs(const std::vector<std::string>& group_seps, const G& spell, bool lakhs) {
  std::vector<G> written = {plus(digit())};
  for (const std::string& sep : group_seps) written.push_back(repeat(digit(), 1, 3) + plus(del(sep) + digits_n(3)));
  if (lakhs) written.push_back(repeat(digit(), 1, 2) + star(del(",") + digits_n(2)) + del(",") + digits_n(3));
  // Length is tested after the separators are gone, so 25 digits qualify with or without commas
  // and 24 do not.
  const G longer = compose(any_of(written), repeat(digit(), kLongestNumber + 1, kLongestNumber + 1) + star(digit()));
  ClassFamily f;
  f.classes.push_back({tgroup("digits", tfield("spelled", longer)), 1.1f});
  f.verbalizers.push_back(vgroup("digits", vfield("spelled", spell)));
  return f;
}

G number_1_to(int max) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int v = 1; v <= max; ++v) {
    pairs.push_back({std::to_string(v), std::to_string(v)});
    if (v < 10) pairs.push_back({"0" + std::to_string(v), std::to_string(v)});
  }
  return string_map(pairs);
}

G two_digit_0_59() { return chars(CharSet::range('0', '5')) + digit(); }

G classify_integer(const std::vector<std::string>& group_seps, int max_digits) {
  G g = plain_integer(max_digits);
  for (const auto& s : group_seps) g = g | grouped_integer(s, (max_digits + 2) / 3);
  return g;
}

G one_or(const std::string& one_words, const G& general) {
  // `general` may read "1" too; the 0.5 makes the fixed words win.
  return cross("1", one_words) | weight(general, 0.5f);
}

G whole_past(const G& integer, const std::vector<std::string>& group_seps) {
  G written = acc("0") | (nonzero_digit() + star(digit()));
  for (const std::string& sep : group_seps)
    written = written | (nonzero_digit() + repeat(digit(), 0, 2) + plus(del(sep) + digits_n(3)));
  // The subtraction compares inputs as written, separators included, so only what `integer`
  // rejects gets through.
  return compose(minus(input(written), input(integer)), written);
}

G said_past(int card_digits, const G& spell) {
  return compose(repeat(digit(), card_digits + 1, card_digits + 1) + star(digit()), spell);
}

}  // namespace voxlet::itn::fst::grammars
