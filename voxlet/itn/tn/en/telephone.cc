/*
 * Reads telephone numbers group by group, with commas marking the pauses. parse first tries the
 * hyphenated form with capital words, then requires digits, separators and plus signs only. What
 * passes is cut into digit groups, spelled one digit at a time and joined.
 */
#include "voxlet/itn/tn/en/telephone.h"

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::telephone {
namespace {

bool is_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

// Takes three or more hyphenated parts, each all digits or all letters, with both kinds present.
// Digit parts are read as whole numbers, so "1-800-CALL-NOW" gives "one, eight hundred, CALL NOW";
// "555-123-4567" has no letter part and falls back to the digit reading.
std::optional<std::string> lettered(std::string_view t) {
  auto parts = text::split(t, "-");
  if (parts.size() < 3) return std::nullopt;
  for (char c : t)
    if (text::is_ascii_lower(c)) return std::nullopt;
  bool digit_part = false, letter_part = false;
  for (std::string_view p : parts) {
    if (text::all_ascii_digits(p)) digit_part = true;
    else if (text::all_ascii_alpha(p)) letter_part = true;
    else return std::nullopt;
  }
  if (!digit_part || !letter_part) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (text::all_ascii_digits(parts[i])) {
      auto v = text::parse_i64_digits(parts[i]);
      if (!v) return std::nullopt;
      out += number_to_words(*v);
      if (!last) out += ", ";
    } else {
      out += parts[i];
      if (!last) out += " ";
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view s) {
  std::vector<std::string> groups;
  std::string current;
  for (char c : s) {
    if (text::is_ascii_digit(c)) {
      current.push_back(c);
    } else if (is_separator(c)) {
      if (!current.empty()) groups.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next group is
      // collected.
      current.clear();
    }
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::string spell_digit_group(std::string_view group) { return spell_digits(group); }

std::optional<std::string> parse(std::string_view span) {
  std::string_view t = text::trim(span);
  if (t.empty()) return std::nullopt;
  bool lower = false;
  for (char c : t) lower = lower || text::is_ascii_lower(c);
  if (lower) return std::nullopt;  // neither reading takes a small letter
  if (text::contains(t, "-"))
    if (auto r = lettered(t)) return r;
  size_t digits = 0;
  bool separator = false;
  for (char c : t) {
    if (text::is_ascii_digit(c)) ++digits;
    else if (is_separator(c)) separator = true;
    else if (c != '+') return std::nullopt;
  }
  // Seven digits are enough for a local number: "555-1234" passes, "555-123" has six, and
  // "5551234" lacks a separator.
  if (digits < 7 || !separator) return std::nullopt;
  // A separator stands between digit groups: a full stop or bracket after
  // the last digit ("7000000000.") makes no telephone number.
  if (split_phone_groups(t).size() < 2) return std::nullopt;
  std::vector<std::string> spoken;
  if (t.starts_with("+")) {
    auto groups = split_phone_groups(text::trim_start(t.substr(1)));
    // "plus" belongs to the first group alone, giving "plus one, five five five" for "+1 555".
    for (size_t i = 0; i < groups.size(); ++i)
      spoken.push_back(i == 0 ? "plus " + spell_digit_group(groups[i]) : spell_digit_group(groups[i]));
  } else {
    for (const auto& g : split_phone_groups(t)) spoken.push_back(spell_digit_group(g));
  }
  if (spoken.empty()) return std::nullopt;
  return text::join(spoken, ", ");
}

}  // namespace voxlet::itn::tn::en::telephone
