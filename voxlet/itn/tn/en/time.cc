/*
 * Reads clock times by peeling the span from its right end: first a time zone, then an AM or PM
 * mark, and what is left must be the time itself. The result is rebuilt in the spoken order of
 * time, AM or PM, zone. Input is lower-cased first, so the suffix tables need only small letters.
 */
#include "voxlet/itn/tn/en/time.h"

#include <array>
#include <utility>

#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::tn::en::time {
namespace {

std::string unit(std::uint32_t v, std::string_view word) {
  return number_to_words(v) + " " + std::string(word) + (v == 1 ? "" : "s");
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view s) { return text::parse_u32_digits(text::trim(s)); }

// Full hours drop the minutes, and minutes below ten get "oh": 3 and 5 give "three oh five".
std::string spell_hour_minute(std::uint32_t h, std::uint32_t m, bool oclock) {
  if (m == 0) return oclock ? number_to_words(h) + " o'clock" : number_to_words(h);
  if (m < 10) return number_to_words(h) + " oh " + number_to_words(m);
  return number_to_words(h) + " " + number_to_words(m);
}

std::optional<std::string> spell_colon_time(std::string_view core, bool oclock) {
  auto fields = text::split(core, ":");
  std::array<std::uint32_t, 3> v{};
  // The field count is checked before the loop because v has room for only three values.
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  for (size_t i = 0; i < fields.size(); ++i) {
    auto x = parse_u32(fields[i]);
    if (!x) return std::nullopt;
    v[i] = *x;
  }
  if (fields.size() == 2) {
    if (v[0] > 23 || v[1] > 59) return std::nullopt;
    return spell_hour_minute(v[0], v[1], oclock);
  }
  if (v[0] > 23 || v[1] > 59 || v[2] > 59) return std::nullopt;
  // With seconds the text is read as a duration: "1:01:01" gives "one hour one minute and one
  // second".
  return unit(v[0], "hour") + " " + unit(v[1], "minute") + " and " + unit(v[2], "second");
}

std::optional<std::string> parse(std::string_view span) {
  std::string lowered = text::ascii_lower(text::trim(span));
  std::string_view s = lowered;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kZones = {{
      {"e.s.t", "EST"}, {"est", "EST"}, {"p.s.t", "PST"}, {"pst", "PST"}, {"c.s.t", "CST"},
      {"cst", "CST"}, {"m.s.t", "MST"}, {"mst", "MST"}, {"g.m.t", "GMT"}, {"gmt", "GMT"},
      {"u.t.c", "UTC"}, {"utc", "UTC"}}};
  std::string_view zone;
  // The zone must go first because it stands last: "11 a.m. est" becomes "11 a.m.", and only then
  // does the AM mark end the text.
  for (const auto& [suffix, spoken] : kZones) {
    bool dotted = suffix.size() == 5;
    if ((dotted ? s.size() > 4 : s.size() >= 3) && s.ends_with(suffix)) {
      zone = spoken;
      s = text::trim_end(s.substr(0, s.size() - suffix.size()));
      break;
    }
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMeridiem = {{
      {"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}};
  std::string_view meridiem;
  for (const auto& [suffix, spoken] : kMeridiem) {
    if (s.size() >= suffix.size() && s.ends_with(suffix)) {
      meridiem = spoken;
      s = s.substr(0, s.size() - suffix.size());
      break;
    }
  }
  std::string_view core = text::trim(s);
  std::optional<std::string> said;
  if (text::contains(core, ":")) {
    // "o'clock" is wanted only without AM or PM: "15:00" gives "fifteen o'clock", "3:00 PM" gives
    // "three PM".
    said = spell_colon_time(core, meridiem.empty());
  } else {
    // Without a colon, only an AM or PM mark shows that the number is a time, so "3.30" and "10
    // UTC" are refused.
    if (meridiem.empty()) return std::nullopt;
    size_t dot = core.find('.');
    if (dot != std::string_view::npos) {
      auto h = parse_u32(core.substr(0, dot));
      auto m = parse_u32(core.substr(dot + 1));
      if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
      said = spell_hour_minute(*h, *m, false);
    } else {
      auto h = parse_u32(core);
      if (!h || *h > 23) return std::nullopt;
      said = number_to_words(*h);
    }
  }
  if (!said) return std::nullopt;
  std::string out = *said;
  if (!meridiem.empty()) out += " " + std::string(meridiem);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

}  // namespace voxlet::itn::tn::en::time
