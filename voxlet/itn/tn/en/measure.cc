/*
 * Turns a number with a written unit into spoken English by trying four readers in turn on the
 * trimmed span: a decimal joined to a unit, an area or volume given as two sides, a number
 * followed by a known unit, and a quantity per unit. A reader that does not recognise its form
 * answers nullopt, and the first one with an answer wins. The last two share one unit table, built
 * on first use. The per-unit reader runs the whole parse again on the text left of the slash.
 */
#include "voxlet/itn/tn/en/measure.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::measure {
namespace {

std::string without_commas(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ',') out.push_back(c);
  return out;
}

std::optional<std::string> u128_words(std::string_view digits_with_commas) {
  auto v = text::parse_u128(without_commas(digits_with_commas));
  if (!v) return std::nullopt;
  return number_to_words_and(*v);
}

// Reads "2.5-inch" as "two point five inch" and "1.5x" as "one point five x". The unit only has to
// be letters and is said as written, with no table lookup and no plural. The split is at the first
// dash, so "-5.5 kg" leaves no number part and goes on to the later readers.
std::optional<std::string> parse_decimal_units(std::string_view t) {
  std::string_view unit, number;
  size_t dash = t.find('-');
  if (dash != std::string_view::npos) {
    unit = t.substr(dash + 1);
    number = t.substr(0, dash);
  } else if (!t.empty() && (t.back() == 'x' || t.back() == 'X')) {
    unit = "x";
    number = t.substr(0, t.size() - 1);
  } else {
    return std::nullopt;
  }
  if (!text::all_ascii_alpha(unit)) return std::nullopt;
  size_t point = number.find('.');
  if (point == std::string_view::npos || point + 1 == number.size()) return std::nullopt;
  std::string_view frac = number.substr(point + 1);
  if (!text::all_ascii_digits(frac)) return std::nullopt;
  auto integer = u128_words(number.substr(0, point));
  if (!integer) return std::nullopt;
  return *integer + " point " + spell_digits(frac) + " " + std::string(unit);
}

std::optional<std::string_view> area_volume(std::string_view u) {
  // The last slot is blank filler for the array's fixed size; the loop skips it so that an empty
  // unit cannot match.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> k = {{
      {"m2", "square meters"}, {"m²", "square meters"}, {"km2", "square kilometers"},
      {"km²", "square kilometers"}, {"cm2", "square centimeters"}, {"cm²", "square centimeters"},
      {"mm2", "square millimeters"}, {"mm²", "square millimeters"}, {"ft2", "square feet"},
      {"m3", "cubic meters"}, {"m³", "cubic meters"}, {"km3", "cubic kilometers"},
      {"km³", "cubic kilometers"}, {"", ""}}};
  for (const auto& [w, spoken] : k)
    if (!w.empty() && u == w) return spoken;
  return std::nullopt;
}

// For "3x4 m2" the first space parts the sides from the unit and the first x parts the sides,
// giving "three by four square meters". Three sides are declined, because what follows the first x
// is then not all digits.
std::optional<std::string> parse_dimension(std::string_view t) {
  size_t sp = t.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  auto words = area_volume(t.substr(sp + 1));
  if (!words) return std::nullopt;
  std::string_view dim = t.substr(0, sp);
  size_t x = dim.find_first_of("xX");
  if (x == std::string_view::npos || x == 0 || x + 1 == dim.size()) return std::nullopt;
  std::string_view a = dim.substr(0, x), b = dim.substr(x + 1);
  if (!text::all_ascii_digits(a) || !text::all_ascii_digits(b)) return std::nullopt;
  auto av = text::parse_u128(a), bv = text::parse_u128(b);
  if (!av || !bv) return std::nullopt;
  return number_to_words_and(*av) + " by " + number_to_words_and(*bv) + " " + std::string(*words);
}

bool is_single_letter_key(std::string_view k) { return k.size() == 1 && text::is_ascii_alpha(k[0]); }

// Handles a scale word between number and unit: "5 million kg" gives "five million kilograms", in
// the plural even for "1 million". The caller must pass trimmed, non-empty text, so that
// whitespace inside it means at least two words.
std::optional<std::string> parse_scaled(std::string_view number, const UnitInfo& unit) {
  size_t sp = number.find_last_of(" \t");
  if (!text::contains_ws(number)) return std::nullopt;
  auto words = text::split_ws(number);
  std::string last = text::ascii_lower(words.back());
  if (last != "thousand" && last != "million" && last != "billion" && last != "trillion")
    return std::nullopt;
  (void)sp;
  // The pointer difference is the offset of the last word, which relies on split_ws returning
  // views into number itself.
  std::string_view before = text::trim_end(number.substr(0, static_cast<size_t>(words.back().data() - number.data())));
  auto v = text::parse_u128(without_commas(before));
  if (!v || before.empty()) return std::nullopt;
  return number_to_words_and(*v) + " " + last + " " + unit.plural;
}

// Tries the keys as suffixes, so "5 sq m" meets "sq m" before "m". A key whose number part does
// not fit is passed over with continue, which leaves shorter keys a chance; nullopt comes only
// after the whole table.
std::optional<std::string> parse_unit_suffix(std::string_view t) {
  // The keys from the longest down, sorted once.
  static const auto* by_length = [] {
    auto* v = new std::vector<std::pair<std::string_view, const UnitInfo*>>;
    for (const auto& [key, info] : UNITS()) v->emplace_back(key, &info);
    std::stable_sort(v->begin(), v->end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return v;
  }();
  for (const auto& [key, info] : *by_length) {
    if (t.size() <= key.size() || !t.ends_with(key)) continue;
    char before = t[t.size() - key.size() - 1];
    // A one-letter unit needs a space before it, so "5 m" is read here and "5m" is not; longer
    // units may also touch a digit, as in "5kg". "%" is one byte but no letter, so "50%" passes.
    if (is_single_letter_key(key) ? before != ' ' : (before != ' ' && !text::is_ascii_digit(before)))
      continue;
    std::string_view number = text::trim(t.substr(0, t.size() - key.size()));
    if (number.empty()) continue;
    // "1990 s" is not said as seconds: four digits ending in zero look like a decade.
    if (key == "s" && number.size() == 4 && text::all_ascii_digits(number) && number.back() == '0')
      continue;
    // Has to run before the digit check below, which would turn away the letters of "5 million".
    if (auto r = parse_scaled(number, *info)) return r;
    bool negative = false;
    if (number.starts_with("-")) {
      negative = true;
      number = text::trim_start(number.substr(1));
    }
    std::string n = without_commas(number);
    if (n.empty() || n.find_first_not_of("0123456789.") != std::string::npos) continue;
    size_t point = n.find('.');
    if (point != std::string::npos) {
      auto pieces = text::split(n, ".");
      // "5. kg" or ". km/h": a point needs digits after it to be a decimal.
      if (pieces.size() != 2 || pieces[1].empty()) continue;
      long long integer = 0;
      // An empty integer part counts as zero: ".5 kg" gives "zero point five kilograms".
      if (!pieces[0].empty()) {
        auto v = text::parse_i64_digits(pieces[0]);
        if (!v) continue;
        integer = *v;
      }
      std::string said = number_to_words_and(static_cast<unsigned __int128>(integer)) + " point " +
                         spell_digits(pieces[1]);
      if (negative) said = "minus " + said;
      return said + " " + info->plural;
    }
    auto v = text::parse_u128(n);
    if (!v) continue;
    std::string said = number_to_words_and(*v);
    if (negative) said = "minus " + said;
    // The sign is already off, so "-1 kg" is "minus one kilogram"; zero takes the plural.
    return said + " " + (*v == 1 ? info->singular : info->plural);
  }
  return std::nullopt;
}

// Splits at the first slash, so in "5 kg/m/s" the right side is "m/s", itself a table key, and the
// result is "five kilograms per meter per second". The left side then holds no slash, which ends
// the recursion through parse after one level.
std::optional<std::string> parse_per(std::string_view t) {
  size_t slash = t.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view left = text::trim(t.substr(0, slash));
  std::string_view right = text::trim(t.substr(slash + 1));
  const auto& units = UNITS();
  auto it = units.find(right);
  if (it == units.end()) return std::nullopt;
  // A bare count is no measure, so "100/m" falls back to the plain number and gives "one hundred
  // per meter".
  std::optional<std::string> l = parse(left);
  if (!l) {
    std::string digits = without_commas(left);
    if (!text::all_ascii_digits(digits)) return std::nullopt;
    auto v = text::parse_u128(digits);
    if (!v) return std::nullopt;
    l = number_to_words_and(*v);
  }
  return *l + " per " + it->second.singular;
}

}  // namespace

// Keys are case-sensitive: "MB" is megabytes, and "L" works only because it is listed beside "l".
// The map is never freed, so the views and pointers that parse_unit_suffix keeps into it stay
// valid. std::less<> lets find take a string_view directly.
const std::map<std::string, UnitInfo, std::less<>>& UNITS() {
  static const auto* units = [] {
    struct Row {
      std::initializer_list<const char*> keys;
      const char* singular;
      const char* plural;
    };
    const Row rows[] = {
        {{"mm"}, "millimeter", "millimeters"}, {{"cm"}, "centimeter", "centimeters"},
        {{"m"}, "meter", "meters"}, {{"km"}, "kilometer", "kilometers"},
        {{"in"}, "inch", "inches"}, {{"ft"}, "foot", "feet"}, {{"yd"}, "yard", "yards"},
        {{"mi"}, "mile", "miles"}, {{"mg"}, "milligram", "milligrams"}, {{"g"}, "gram", "grams"},
        {{"kg"}, "kilogram", "kilograms"}, {{"lb", "lbs"}, "pound", "pounds"},
        {{"oz"}, "ounce", "ounces"}, {{"t"}, "ton", "tons"},
        {{"ml"}, "milliliter", "milliliters"}, {{"l", "L"}, "liter", "liters"},
        {{"gal"}, "gallon", "gallons"},
        {{"km/h", "kmh", "kph"}, "kilometer per hour", "kilometers per hour"},
        {{"mph"}, "mile per hour", "miles per hour"},
        {{"m/s"}, "meter per second", "meters per second"},
        {{"mbps"}, "megabit per second", "megabits per second"},
        {{"gbps"}, "gigabit per second", "gigabits per second"},
        {{"kbps"}, "kilobit per second", "kilobits per second"},
        {{"s", "sec"}, "second", "seconds"}, {{"min"}, "minute", "minutes"},
        {{"h", "hr", "hrs"}, "hour", "hours"},
        {{"°C", "C"}, "degree Celsius", "degrees Celsius"},
        {{"°F", "F"}, "degree Fahrenheit", "degrees Fahrenheit"}, {{"°K"}, "kelvin", "kelvin"},
        {{"KB"}, "kilobyte", "kilobytes"}, {{"MB"}, "megabyte", "megabytes"},
        {{"GB"}, "gigabyte", "gigabytes"}, {{"TB"}, "terabyte", "terabytes"},
        {{"sq ft"}, "square foot", "square feet"}, {{"sq m"}, "square meter", "square meters"},
        {{"sq km"}, "square kilometer", "square kilometers"},
        {{"mm³"}, "cubic millimeter", "cubic millimeters"},
        {{"cm³"}, "cubic centimeter", "cubic centimeters"},
        {{"m³"}, "cubic meter", "cubic meters"}, {{"km³"}, "cubic kilometer", "cubic kilometers"},
        {{"Hz"}, "hertz", "hertz"}, {{"kHz"}, "kilohertz", "kilohertz"},
        {{"MHz"}, "megahertz", "megahertz"}, {{"GHz"}, "gigahertz", "gigahertz"},
        {{"psi"}, "p s i", "p s i"}, {{"atm"}, "atmosphere", "atmospheres"},
        {{"%"}, "percent", "percent"},
    };
    auto* m = new std::map<std::string, UnitInfo, std::less<>>;
    for (const Row& r : rows)
      for (const char* k : r.keys) m->emplace(k, UnitInfo{r.singular, r.plural});
    return m;
  }();
  return *units;
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  if (auto r = parse_decimal_units(t)) return r;
  if (auto r = parse_dimension(t)) return r;
  if (auto r = parse_unit_suffix(t)) return r;
  return parse_per(t);
}

}  // namespace voxlet::itn::tn::en::measure
