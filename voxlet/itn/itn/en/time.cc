/*
 * Takes a time zone and then a day period off the end of the text, and matches what is left
 * against the ways of telling a clock time. The forms are tried in turn: past, o'clock, to, a lone
 * hour, then an hour followed by minutes. Each match goes through format_time, so "nine oh five p
 * m" becomes "09:05 p.m.". A zone or period marks the text as a time, and several forms accept
 * more when that mark is there.
 */
#include "voxlet/itn/itn/en/time.h"

#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::time {
namespace {

// The value is held to the range of int although the result is wider, so the sums on hours and
// minutes below cannot overflow.
std::optional<long long> cardinal64(std::string_view s) {
  auto v = cardinal::words_to_number(s);
  if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min())
    return std::nullopt;
  return static_cast<long long>(*v);
}

std::string two_digits(long long v) {
  std::string s = std::to_string(v);
  if (v >= 0 && s.size() < 2) s = "0" + s;
  return s;
}

std::optional<int> hour_word(std::string_view w) {
  auto v = cardinal::ones_value(w);
  if (v && *v >= 1 && *v <= 12) return *v;
  return std::nullopt;
}

// The clock wraps at one: "quarter to one" is 12:45, and "quarter to three" is 02:45.
long long hour_before(long long h) { return h - 1 == 0 ? 12 : h - 1; }

}  // namespace

std::string format_time(long long hour, long long minute, std::string_view period,
                        std::string_view zone) {
  std::string out = two_digits(hour) + ":" + two_digits(minute);
  if (!period.empty()) out += " " + std::string(period);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

std::optional<std::string> parse(std::string_view input) {
  std::string_view trimmed = text::trim(input);
  text::Lowered lowered(trimmed);
  const std::string& ls = lowered.str();
  std::string_view s = ls;
  // Valid only for a view into ls. The trims and cuts below narrow s within that same buffer,
  // which lets a position in s be mapped back to the typed text.
  auto offset = [&](std::string_view part) { return static_cast<size_t>(part.data() - ls.data()); };

  std::string zone;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kZones = {{
      {"g m t", "gmt"}, {"e s t", "est"}, {"p s t", "pst"}, {"c s t", "cst"}, {"m s t", "mst"}}};
  // The zone is spoken after the period, so it must come off first, or the period would not be at
  // the end of the text.
  for (const auto& [spelled, compact] : kZones) {
    std::string_view form = s.ends_with(spelled) ? spelled : s.ends_with(compact) ? compact : "";
    if (form.empty()) continue;
    size_t at = offset(s) + s.size() - form.size();
    // The zone is copied from the typed text without its spaces, so it keeps its case: "E S T"
    // gives "EST".
    for (char c : lowered.original_range(at, at + form.size()))
      if (c != ' ') zone.push_back(c);
    s = text::trim(s.substr(0, s.size() - form.size()));
    break;
  }

  std::string period;
  struct Period {
    std::string_view ending;
    bool morning;
    bool spoken;  // an "in the ..." phrase
    size_t min_len;
  };
  // Each ending opens with a space, so a word such as "exam" does not read as a morning mark.
  static constexpr std::array<Period, 7> kPeriods = {{
      {" a m", true, false, 0}, {" am", true, false, 0}, {" p m", false, false, 0},
      {" pm", false, false, 0}, {" in the morning", true, true, 15},
      {" in the afternoon", false, true, 17}, {" in the evening", false, true, 15}}};
  for (const Period& p : kPeriods) {
    if (s.size() < p.min_len || !s.ends_with(p.ending)) continue;
    if (p.spoken) {
      period = p.morning ? "a.m." : "p.m.";
    } else {
      size_t at = offset(s) + s.size() - p.ending.size();
      // Capitals are kept only if every letter was typed as one: "A M" gives "A.M.", but "Am"
      // gives "a.m.".
      bool all_upper = true;
      for (char c : lowered.original_range(at, at + p.ending.size()))
        if (text::is_ascii_alpha(c) && !text::is_ascii_upper(c)) all_upper = false;
      period = p.morning ? (all_upper ? "A.M." : "a.m.") : (all_upper ? "P.M." : "p.m.");
    }
    s = text::trim(s.substr(0, s.size() - p.ending.size()));
    break;
  }
  const bool marked = !period.empty() || !zone.empty();
  // "a quarter past three" says the same as "quarter past three".
  std::string_view t = s.starts_with("a quarter ") ? s.substr(2) : s;
  auto done = [&](long long h, long long m) { return format_time(h, m, period, zone); };

  // If the words after the prefix are no number, nothing is returned yet and the later forms are
  // tried.
  if (t.size() >= 13 && t.starts_with("quarter past ")) {
    if (auto h = cardinal64(text::strip_prefix(t, "quarter past "))) return done(*h, 15);
  } else if (t.size() >= 10 && t.starts_with("half past ")) {
    if (auto h = cardinal64(text::strip_prefix(t, "half past "))) return done(*h, 30);
  }
  if (t.ends_with(" o'clock") || t.ends_with(" oclock")) {
    std::string_view rest = text::strip_suffix(text::strip_suffix(t, " o'clock"), " oclock");
    if (auto h = cardinal64(rest)) return done(*h, 0);
  }
  bool try_minutes_to = true;
  if (t.size() >= 11 && t.starts_with("quarter to ")) {
    // A "quarter to" that fails must not be tried again as a count of minutes.
    try_minutes_to = false;
    auto h = cardinal64(text::strip_prefix(t, "quarter to "));
    if (h && *h >= 1) return done(hour_before(*h), 45);
  }
  if (try_minutes_to && text::contains(t, " to ")) {
    auto pieces = text::split(t, " to ");
    if (pieces.size() == 2) {
      std::string_view minutes = pieces[0];
      // Each suffix carries its leading space, so "ten minutes" is left as "ten" for the number
      // reader.
      for (std::string_view suffix : {" min", " mins", " minute", " minutes"})
        minutes = text::strip_suffix(minutes, suffix);
      auto h = cardinal64(pieces[1]);
      if (h && *h >= 1 && *h <= 24) {
        auto m = cardinal64(minutes);
        // Only a real minute count reads as a time. Unmarked, "X to Y" is a
        // time only as clocks are told ("ten to three", "twenty five to
        // four"); "three to one" and "twenty one to fourteen" are scores and
        // ratios.
        if (m) {
          // "ten to three" passes unmarked, as 10 is a multiple of 5 and 3 is at most 12, and
          // gives 02:50. "seven to three" needs a mark: with "p m" it gives "02:53 p.m.".
          if (*m >= 1 && *m <= 59 && (marked || (*m % 5 == 0 && *h <= 12)))
            return done(hour_before(*h), 60 - *m);
        } else if (marked) {
          // Other words may stand before the minutes: in "Meet at ten to three p m" the last word,
          // "ten", is the count. The words ahead of it are taken from the typed text to keep their
          // case, giving "Meet at 02:50 p.m.".
          auto mw = text::split_ws(minutes);
          if (mw.size() >= 2) {
            auto last = cardinal64(mw.back());
            if (last && *last >= 1 && *last <= 59) {
              auto typed = text::split_ws(trimmed);
              std::vector<std::string_view> lead(typed.begin(),
                                                 typed.begin() + std::min(typed.size(), mw.size() - 1));
              return text::join(lead, " ") + " " + done(hour_before(*h), 60 - *last);
            }
          }
        }
      }
    }
  }
  auto words = text::split_ws(t);
  if (words.size() == 1) {
    // A lone number is a time only with a mark: "three p m" gives "03:00 p.m.".
    if (!marked) return std::nullopt;
    auto h = cardinal64(words[0]);
    if (h && *h >= 1 && *h <= 24) return done(*h, 0);
    return std::nullopt;
  }
  if (words.size() >= 2) {
    auto h = hour_word(words[0]);
    if (!h) return std::nullopt;
    std::optional<long long> m;
    if (words.size() == 2) {
      // Minutes below ten are said with "oh" ("nine oh five"): unmarked, two
      // digits in a row ("two three") are digits, not a time.
      auto v = cardinal64(words[1]);
      if (v && *v >= 0 && *v < 60 && (marked || *v >= 10)) m = v;
    } else if (words.size() == 3) {
      // After "oh" only a value below ten fits: "nine oh five" gives 09:05.
      if (words[1] == "o" || words[1] == "oh") {
        auto v = cardinal64(words[2]);
        if (v && *v >= 0 && *v < 10) m = v;
      } else if (words[1] == "twenty" || words[1] == "thirty" || words[1] == "forty" ||
                 words[1] == "fifty") {
        // The last word must be one to nine, so that the tens and ones make a single minute count:
        // "three forty five" is 03:45.
        auto o = cardinal::ones_value(words[2]);
        if (o && *o >= 1 && *o <= 9) {
          auto v = cardinal64(std::string(words[1]) + " " + std::string(words[2]));
          if (v && *v < 60) m = v;
        }
      }
    }
    if (!m) return std::nullopt;
    // Two numbers from ten up are too ambiguous without a mark: "ten twenty" is refused, while
    // "nine thirty" and "ten oh five" pass.
    if (!marked && *h >= 10 && *m >= 10) return std::nullopt;
    return done(*h, *m);
  }
  return std::nullopt;
}

}  // namespace voxlet::itn::itn::en::time
