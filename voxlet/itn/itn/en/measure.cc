/*
 * Turns a spoken quantity into a number and a unit symbol by finding the unit at the end of the
 * text and reading what stands before it as a number. parse lower-cases and trims the input, turns
 * away text whose last word is no unit word, tries the "per" forms, and hands what is left to
 * parse_number_and_unit. Both get their digits from read_number and look up single units with
 * get_unit_symbol. The tables are constant; the only other lasting state is a set of last words
 * built from them.
 */
#include "voxlet/itn/itn/en/measure.h"

#include <array>
#include <unordered_set>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/decimal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::measure {
namespace {

// Pairs a spoken form in lower case with its written symbol. Both are views of string literals, so
// they stay valid for the whole run.
struct Unit {
  std::string_view key;  // without its leading space
  std::string_view symbol;
};

// Longer keys stand before the shorter keys they end with. Symbols are written
// as SI writes them, so none reads as another unit: mega and giga are capitals
// ("MW", not the milliwatt's "mW"), milli stays "m", bytes are "B" and bits "b".
constexpr Unit kUnits[] = {
    {"kilo watt hours", "kWh"}, {"giga watt hours", "GWh"}, {"mega watt hours", "MWh"},
    {"watt hours", "Wh"}, {"kilograms force", "kgf"}, {"astronomical units", "au"},
    {"miles per hour", "mph"}, {"kilometers per hour", "km/h"},
    {"square kilometers", "km²"}, {"square kilometer", "km²"},
    {"square meters", "m²"}, {"square meter", "m²"},
    {"square feet", "sq ft"}, {"square foot", "sq ft"},
    {"square miles", "sq mi"}, {"square mile", "sq mi"},
    {"cubic meters", "m³"}, {"cubic meter", "m³"},
    {"cubic deci meters", "dm³"}, {"cubic decimeters", "dm³"},
    {"peta bytes", "PB"}, {"petabytes", "PB"}, {"giga bytes", "GB"}, {"gigabytes", "GB"},
    {"mega bytes", "MB"}, {"megabytes", "MB"}, {"kilo bytes", "kB"}, {"kilobytes", "kB"},
    {"kilobits", "kb"}, {"bytes", "B"}, {"megawatts", "MW"}, {"megawatt", "MW"},
    {"kilowatts", "kW"}, {"kilowatt", "kW"}, {"gigawatts", "GW"}, {"watts", "W"}, {"watt", "W"},
    {"horsepower", "hp"}, {"gigabits per second", "Gbps"}, {"gigabit per second", "Gbps"},
    {"megabits per second", "Mbps"}, {"megabit per second", "Mbps"},
    {"degrees celsius", "°C"}, {"degree celsius", "°C"},
    {"degrees fahrenheit", "°F"}, {"degree fahrenheit", "°F"}, {"kelvin", "K"},
    {"megahertz", "MHz"}, {"kilohertz", "kHz"}, {"hertz", "Hz"},
    {"milli volt", "mV"}, {"millivolts", "mV"}, {"volts", "V"}, {"volt", "V"},
    {"mega siemens", "MS"}, {"micrometers", "μm"}, {"micrometer", "μm"},
    {"nanometers", "nm"}, {"nanometer", "nm"}, {"millimeters", "mm"}, {"millimeter", "mm"},
    {"centimeters", "cm"}, {"centimeter", "cm"}, {"kilometers", "km"}, {"kilometer", "km"},
    {"meters", "m"}, {"meter", "m"}, {"feet", "ft"}, {"foot", "ft"}, {"miles", "mi"},
    {"mile", "mi"}, {"ounces", "oz"}, {"ounce", "oz"}, {"kilograms", "kg"}, {"kilogram", "kg"},
    {"grams", "g"}, {"gram", "g"}, {"kilo liters", "kl"}, {"milliliters", "ml"},
    {"milliliter", "ml"}, {"liters", "l"}, {"liter", "l"}, {"c c", "cc"}, {"hectares", "ha"},
    {"hectare", "ha"}, {"hours", "h"}, {"hour", "h"}, {"lumens", "lm"}, {"lumen", "lm"},
    {"percent", "%"},
};

// Extra words for get_unit_symbol and the last-word check. The suffix scan in
// parse_number_and_unit goes through kUnits alone, so "second" can close "ten meters per second"
// while "five seconds" gets no reading. Rows here match exactly, hence both singular and plural.
constexpr Unit kExtra[] = {
    {"foot", "ft"}, {"feet", "ft"}, {"mile", "mi"}, {"miles", "mi"}, {"hour", "h"},
    {"hours", "h"}, {"gram", "g"}, {"grams", "g"}, {"meter", "m"}, {"meters", "m"},
    {"liter", "l"}, {"liters", "l"}, {"litre", "l"}, {"litres", "l"}, {"second", "s"},
    {"seconds", "s"}, {"minute", "min"}, {"minutes", "min"}, {"hectare", "ha"},
    {"hectares", "ha"}, {"kilogram", "kg"}, {"kilograms", "kg"}, {"kilometer", "km"},
    {"kilometers", "km"}, {"decimeter", "dm"}, {"decimeters", "dm"}, {"deci meter", "dm"},
    {"deci meters", "dm"}, {"nanometer", "nm"}, {"nanometers", "nm"}, {"centimeter", "cm"},
    {"centimeters", "cm"}, {"millimeter", "mm"}, {"millimeters", "mm"}, {"micrometer", "μm"},
    {"micrometers", "μm"}, {"milliliter", "ml"}, {"milliliters", "ml"},
};

// A number with "point" goes to the decimal reader, "five point five" giving "5.5"; the rest is
// read as a cardinal. A "point" at the very start has no space before it and needs its own test.
std::optional<std::string> read_number(std::string_view part) {
  part = text::trim(part);
  if (text::contains(part, " point ") || (part.size() >= 6 && part.starts_with("point ")))
    return decimal::parse(part);
  if (auto v = cardinal::words_to_number(part)) return text::to_string_i128(*v);
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> get_unit_mappings() {
  std::vector<std::pair<std::string, std::string>> out;
  
  // Pairs keep the table's order and each key gets its leading space back. The rows of kExtra are
  // left out.
  for (const Unit& u : kUnits) out.emplace_back(" " + std::string(u.key), std::string(u.symbol));
  return out;
}

// The plural "s" is taken off the word, not off the key: "kelvins" finds the row "kelvin".
std::optional<std::string> get_unit_symbol(std::string_view word) {
  word = text::trim(word);
  std::string_view stripped = text::strip_suffix_all(word, "s");
  for (const Unit& u : kUnits)
    if (word == u.key || stripped == u.key) return std::string(u.symbol);
  for (const Unit& u : kExtra)
    if (word == u.key) return std::string(u.symbol);
  return std::nullopt;
}

// Works from the right: the unit is found first, and all that stands before it must read as a
// number. The text has to be lower-case and trimmed, as parse passes it.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view t) {
  bool negative = false;
  if (t.size() > 5 && t.starts_with("minus ")) {
    negative = true;
    t.remove_prefix(6);
  }
  std::string unit;
  std::string_view number;
  if (t.size() > 14 && t.ends_with(" miles per hour")) {
    unit = "mph";
    number = t.substr(0, t.size() - 15);
  } else if (size_t p = t.rfind(" square "); p != std::string_view::npos) {
    // The bare unit is looked up without its power word, so "two square centimeters" needs no row
    // of its own: "cm" plus "²". An unknown unit ends the parse here and the table scan is not
    // tried.
    auto sym = get_unit_symbol(t.substr(p + 8));
    if (!sym) return std::nullopt;
    unit = *sym == "ft" ? "sq ft" : *sym == "mi" ? "sq mi" : *sym + "²";
    number = t.substr(0, p);
  } else if (size_t q = t.rfind(" cubic "); q != std::string_view::npos) {
    auto sym = get_unit_symbol(t.substr(q + 7));
    if (!sym) return std::nullopt;
    unit = *sym + "³";
    number = t.substr(0, q);
  } else {
    bool found = false;
    // The first matching row wins and no later one is tried. "five kilo watt hours" must meet
    // "kilo watt hours" before "hours", or "five kilo watt" would be left as the number and fail.
    // The space test keeps "meters" from matching the tail of "kilometers".
    for (const Unit& u : kUnits) {
      if (t.size() > u.key.size() && t.ends_with(u.key) && t[t.size() - u.key.size() - 1] == ' ') {
        unit = u.symbol;
        number = t.substr(0, t.size() - u.key.size() - 1);
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  auto n = read_number(number);
  if (!n) return std::nullopt;
  return std::make_pair(negative ? "-" + *n : *n, unit);
}

// Every form ends in a unit word: the last words of the table's keys and of
// the extra unit words, without their plural "s".
bool ends_in_unit_word(std::string_view s) {
  // Built once, on the first call. Table words and the tested word lose their final "s" alike, so
  // "celsius" is stored and looked up as "celsiu" and still matches.
  static const std::unordered_set<std::string_view> kLast = [] {
    std::unordered_set<std::string_view> set;
    auto add = [&](std::string_view key) {
      size_t sp = key.rfind(' ');
      set.insert(text::strip_suffix_all(sp == std::string_view::npos ? key : key.substr(sp + 1), "s"));
    };
    for (const Unit& u : kUnits) add(u.key);
    for (const Unit& u : kExtra) add(u.key);
    return set;
  }();
  auto words = text::split_ws(s);
  if (words.empty()) return false;
  return kLast.count(text::strip_suffix_all(words.back(), "s")) > 0;
}

// The branches form one chain: the first whose wording fits is the only one tried, and if its
// parts do not read, control drops to the last step. A new form whose final word is in neither
// table would be rejected before it reached a branch.
std::optional<std::string> parse(std::string_view input) {
  std::string lowered = text::to_lower(input);
  std::string_view s = text::trim(lowered);
  if (!ends_in_unit_word(s)) return std::nullopt;
  if (s.size() >= 15 && s.ends_with(" miles per hour")) {
    if (auto n = read_number(s.substr(0, s.size() - 15))) return *n + " mph";
  } else if (s.size() >= 38 && s.ends_with(" kilograms force per square centimeter")) {
    if (auto n = read_number(s.substr(0, s.size() - 38))) return *n + " kgf/cm²";
  } else if (size_t p = s.find(" per square "); p != std::string_view::npos) {
    auto n = read_number(s.substr(0, p));
    auto sym = get_unit_symbol(s.substr(p + 12));
    if (n && sym) return *n + " /" + *sym + "²";
  } else if (size_t q = s.find(" per cubic "); q != std::string_view::npos) {
    auto n = read_number(s.substr(0, q));
    auto sym = get_unit_symbol(s.substr(q + 11));
    if (n && sym) return *n + " /" + *sym + "³";
  } else if (size_t r = s.find(" per "); r != std::string_view::npos) {
    // "five kilometers per hour" splits into "5", "km" and "h". This branch must follow the square
    // and cubic ones, whose phrases also contain " per ".
    auto first = parse_number_and_unit(s.substr(0, r));
    auto second = get_unit_symbol(s.substr(r + 5));
    if (first && second) return first->first + " " + first->second + "/" + *second;
  }
  // Also catches rates with a row of their own: "one gigabit" alone matches no row, so the branch
  // above yields nothing, and the whole of "one gigabit per second" then gives "1 Gbps".
  if (auto nu = parse_number_and_unit(s)) return nu->first + " " + nu->second;
  return std::nullopt;
}

}  // namespace voxlet::itn::itn::en::measure
