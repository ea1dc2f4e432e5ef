/*
 * Turns a written street address into spoken words, or gives nullopt when the span lacks the
 * expected shape. A single index walks the tokens left to right: house number, optional compass
 * direction, street words up to a known suffix, then an optional tail that has to open with a
 * comma. Each step appends to one list of pieces, which is joined at the end. The house number
 * borrows its reading from the date code's years, and the lookup tables are constants built on
 * first use.
 */
#include "voxlet/itn/tn/en/address.h"

#include <unordered_map>
#include <vector>

#include "voxlet/itn/tn/en/date.h"
#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/tn/en/ordinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::address {
namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

// Keys are lower-case because parse lowers a token before looking it up here; a key with a capital
// would not be found.
const Table& SUFFIX() {
  static const Table t = {{"st", "Street"}, {"ave", "Avenue"}, {"blvd", "Boulevard"},
                          {"rd", "Road"},   {"dr", "Drive"},   {"ln", "Lane"},
                          {"ct", "Court"},  {"pl", "Place"},   {"ter", "Terrace"},
                          {"cir", "Circle"}, {"way", "Way"},   {"pkwy", "Parkway"},
                          {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},
                          {"trl", "Trail"}};
  return t;
}

// Looked up with the token exactly as written, so "N" is a direction while "n" stays an ordinary
// street word.
const Table& DIRECTIONAL() {
  static const Table t = {{"N", "North"},     {"S", "South"},     {"E", "East"},
                          {"W", "West"},      {"NE", "Northeast"}, {"NW", "Northwest"},
                          {"SE", "Southeast"}, {"SW", "Southwest"}};
  return t;
}

const Table& STATE() {
  static const Table t = {
      {"AL", "Alabama"}, {"AK", "Alaska"}, {"AZ", "Arizona"}, {"AR", "Arkansas"},
      {"CA", "California"}, {"CO", "Colorado"}, {"CT", "Connecticut"}, {"DE", "Delaware"},
      {"FL", "Florida"}, {"GA", "Georgia"}, {"HI", "Hawaii"}, {"ID", "Idaho"},
      {"IL", "Illinois"}, {"IN", "Indiana"}, {"IA", "Iowa"}, {"KS", "Kansas"},
      {"KY", "Kentucky"}, {"LA", "Louisiana"}, {"ME", "Maine"}, {"MD", "Maryland"},
      {"MA", "Massachusetts"}, {"MI", "Michigan"}, {"MN", "Minnesota"}, {"MS", "Mississippi"},
      {"MO", "Missouri"}, {"MT", "Montana"}, {"NE", "Nebraska"}, {"NV", "Nevada"},
      {"NH", "New Hampshire"}, {"NJ", "New Jersey"}, {"NM", "New Mexico"}, {"NY", "New York"},
      {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"}, {"OK", "Oklahoma"},
      {"OR", "Oregon"}, {"PA", "Pennsylvania"}, {"RI", "Rhode Island"},
      {"SC", "South Carolina"}, {"SD", "South Dakota"}, {"TN", "Tennessee"}, {"TX", "Texas"},
      {"UT", "Utah"}, {"VT", "Vermont"}, {"VA", "Virginia"}, {"WA", "Washington"},
      {"WV", "West Virginia"}, {"WI", "Wisconsin"}, {"WY", "Wyoming"}};
  return t;
}

}  // namespace

// 1205 comes back from verbalize_year as "twelve oh five" and leaves here as "twelve zero five".
// The list holds views, so the text they point into has to live until the join.
std::string read_house_number(std::uint32_t n) {
  const std::string year = date::verbalize_year(n);
  auto words = text::split_ws(year);
  std::vector<std::string_view> out;
  for (std::string_view w : words) out.push_back(w == "oh" ? "zero" : w);
  return text::join(out, " ");
}

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (!t.empty() && !text::is_ascii_alpha(t.back()) && !text::is_ascii_digit(t.back()))
    return std::nullopt;
  // The house number opens the span: digits up to the first space or comma.
  size_t house_end = 0;
  while (house_end < t.size() && text::is_ascii_digit(t[house_end])) ++house_end;
  // Bytes from 0x80 up pass for now and are settled by the digit check on the first token. An
  // ASCII letter right after the digits, as in "12B", ends the match.
  if (house_end == 0 || (house_end < t.size() && t[house_end] != ',' && t[house_end] != ' ' &&
                         !text::is_white_space(static_cast<unsigned char>(t[house_end])) &&
                         static_cast<unsigned char>(t[house_end]) < 0x80))
    return std::nullopt;
  // Padding makes each comma a token of its own: "Ave," becomes "Ave" and ",".
  std::string spaced = text::replace_all(t, ",", " , ");
  auto tokens = text::split_ws(spaced);
  if (tokens.size() < 2) return std::nullopt;
  if (!text::all_ascii_digits(tokens[0])) return std::nullopt;
  auto house = text::parse_u32_digits(tokens[0]);
  if (!house) return std::nullopt;
  std::vector<std::string> pieces{read_house_number(*house)};
  size_t i = 1;
  if (auto it = DIRECTIONAL().find(tokens[1]); it != DIRECTIONAL().end()) {
    pieces.emplace_back(it->second);
    i = 2;
  }
  if (i >= tokens.size()) return std::nullopt;
  bool suffix = false;
  // Words are collected until the first suffix, which is matched in either case; a comma before
  // that refuses the span. In "42nd Ave" the first token goes in through its ordinal reading, then
  // "Ave" adds "Avenue" and leaves i just past it.
  for (; i < tokens.size(); ++i) {
    std::string_view tok = tokens[i];
    if (tok == ",") return std::nullopt;
    std::string lower = text::ascii_lower(tok);
    if (auto it = SUFFIX().find(lower); it != SUFFIX().end()) {
      pieces.emplace_back(it->second);
      suffix = true;
      ++i;
      break;
    }
    if (auto ord = ordinal::parse(tok)) pieces.push_back(*ord);
    else pieces.emplace_back(tok);
  }
  if (!suffix) return std::nullopt;
  if (i < tokens.size()) {
    // "12 Main St" is complete without a tail, but "12 Main St Springfield" is refused for want of
    // the comma.
    if (tokens[i] != ",") return std::nullopt;
    for (; i < tokens.size(); ++i) {
      std::string_view tok = tokens[i];
      // State codes match only in capitals. Five digits are read one by one, which keeps a leading
      // zero; other tokens are copied unchanged.
      if (tok == ",") pieces.emplace_back(",");
      else if (auto it = STATE().find(tok); it != STATE().end()) pieces.emplace_back(it->second);
      else if (tok.size() == 5 && text::all_ascii_digits(tok)) pieces.push_back(spell_digits(tok));
      else pieces.emplace_back(tok);
    }
  }
  std::string out;
  for (const std::string& p : pieces) {
    // A comma joins the word before it and other pieces get a space in front, giving "Avenue,
    // Springfield". The house number comes first, so out already has text when a comma arrives.
    if (p == ",") out += ",";
    else {
      if (!out.empty()) out += ' ';
      out += p;
    }
  }
  return out;
}

}  // namespace voxlet::itn::tn::en::address
