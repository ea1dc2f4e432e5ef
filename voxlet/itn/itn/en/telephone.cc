/*
 * Turns spoken digits into grouped telephone numbers, dotted numbers, social security numbers and
 * letter-number codes. parse tries these forms in a fixed order, with the plain telephone number
 * last because it demands that the whole text be number words. That last form goes through
 * parse_phone_number, which takes off a country code, reads the rest with
 * parse_digit_sequence_with_double and puts in the separators. parse_with_extension runs parse on
 * the words before the extension and reads the extension's digits itself. The word tests compare
 * with lower-case words, so callers lower the text first.
 */
#include "voxlet/itn/itn/en/telephone.h"

#include <algorithm>
#include <array>
#include <vector>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn::itn::en::telephone {
namespace {

std::optional<std::string> cardinal_text(std::string_view s) {
  auto v = cardinal::words_to_number(s);
  if (!v) return std::nullopt;
  return text::to_string_i128(*v);
}

// parse uses this as the gate for a plain telephone number: one word outside this set and the text
// is refused.
bool is_number_word(std::string_view w) {
  return word_to_digit(w) || w == "double" || w == "triple" || is_teen_word(w) || is_tens_word(w);
}

// The letter o is left out because word_to_digit reads it as zero, so in a code it counts as a
// number. Both cases are named since parse passes the words as they were typed.
bool is_letter_word(std::string_view w) {
  return w.size() == 1 && text::is_ascii_alpha(w[0]) && w != "o" && w != "O";
}

// Seven digits give "555-1234", ten "555-123-4567" and eleven "1 555-123-4567". From twelve on,
// the groups are three, four, whatever is left over, and the last four: "123456789012" becomes
// "123 4567 8 9012". The remaining lengths (four to six, eight and nine) are split once after the
// third digit.
std::string group_digits(const std::string& d) {
  size_t n = d.size();
  if (n <= 3) return d;
  if (n == 7) return d.substr(0, 3) + "-" + d.substr(3);
  if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
  if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
  if (n >= 12)
    return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
  return d.substr(0, 3) + "-" + d.substr(3);
}

// Digits of one piece of a dotted number.
std::string dotted_piece_digits(std::string_view piece) {
  auto words = text::split_ws(piece);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    // "double five" gives "55". A larger number is written twice as a whole, so "double twenty"
    // gives "2020".
    if (w == "double" && i + 1 < words.size()) {
      if (auto d = word_to_digit(words[i + 1])) {
        out.append(2, *d);
        ++i;
        continue;
      }
      if (auto v = cardinal_text(words[i + 1])) {
        out += *v + *v;
        ++i;
        continue;
      }
    }
    if (auto d = word_to_digit(w)) {
      out.push_back(*d);
      continue;
    }
    // Two words are tried as one number before the word is read alone, so "twenty five" gives "25"
    // and not "205". Single digits were taken above and do not pair up: "one six eight" stays
    // "168".
    if (i + 1 < words.size()) {
      if (auto v = cardinal_text(std::string(w) + " " + std::string(words[i + 1]))) {
        out += *v;
        ++i;
        continue;
      }
    }
    // A word that is no number makes the piece no number: it is never dropped.
    auto v = cardinal_text(w);
    // An empty result stands for failure, and parse then refuses the whole dotted number.
    if (!v) return std::string();
    out += *v;
  }
  return out;
}

}  // namespace

size_t country_code_length(std::string_view digits) {
  if (digits.empty()) return 0;
  const char a = digits[0];
  if (a == '1' || a == '7') return 1;
  // A lone digit other than 1 or 7 is an incomplete code. The answer 2 is then more than the
  // digits at hand, so the caller must bound it before cutting.
  if (digits.size() < 2) return 2;
  // The two-digit codes of the international numbering plan; every other
  // code has three digits.
  static constexpr std::array<std::string_view, 44> kTwo = {
      "20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41", "43", "44", "45", "46",
      "47", "48", "49", "51", "52", "53", "54", "55", "56", "57", "58", "60", "61", "62", "63",
      "64", "65", "66", "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98"};
  for (std::string_view c : kTwo)
    if (digits.substr(0, 2) == c) return 2;
  return 3;
}

std::optional<char> word_to_digit(std::string_view w) {
  if (w == "zero" || w == "o" || w == "oh") return '0';
  // ones_value also knows the words from ten to nineteen. The range check keeps them out, as the
  // sum with '0' would no longer be a digit character.
  auto v = cardinal::ones_value(w);
  if (v && *v >= 1 && *v <= 9) return static_cast<char>('0' + *v);
  return std::nullopt;
}

bool is_teen_word(std::string_view w) {
  auto v = cardinal::ones_value(w);
  return v && *v >= 10 && *v <= 19;
}

bool is_tens_word(std::string_view w) { return cardinal::tens_value(w).has_value(); }

// The match is exact and in lower case. parse hands over letters it has already joined and
// lowered, so "r t x" arrives as "rtx".
bool should_uppercase_abbrev(std::string_view w) {
  static constexpr std::array<std::string_view, 8> k = {"rx",  "hdmi", "rtx", "gtx",
                                                        "amd", "cpu",  "gpu", "usb"};
  for (std::string_view x : k)
    if (w == x) return true;
  return false;
}

// Walks the words once and appends the digits of each step to out. A step takes one word, or two
// for a doubled, tripled or paired number, and i must move on by exactly the words used. One
// unreadable word refuses the whole text.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view s) {
  auto words = text::split_ws(s);
  if (words.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < words.size();) {
    std::string_view w = words[i];
    if (w == "double" && i + 1 < words.size()) {
      if (auto d = word_to_digit(words[i + 1])) {
        out.append(2, *d);
        i += 2;
        continue;
      }
      if (auto v = cardinal_text(words[i + 1])) {
        out += *v + *v;
        i += 2;
        continue;
      }
    }
    // Only a single digit can be tripled here: "triple five" gives "555".
    if (w == "triple" && i + 1 < words.size()) {
      if (auto d = word_to_digit(words[i + 1])) {
        out.append(3, *d);
        i += 2;
        continue;
      }
    }
    if (auto d = word_to_digit(w)) {
      out.push_back(*d);
      ++i;
      continue;
    }
    auto v = cardinal::words_to_number(w);
    // A word that reads as no number makes the whole text no digit sequence.
    if (!v) return std::nullopt;
    if (i + 1 < words.size()) {
      auto pair = cardinal::words_to_number(std::string(w) + " " + std::string(words[i + 1]));
      // A pair equal to its first word alone means that the second word added nothing. It is then
      // left for the next round instead of being swallowed. "twenty five" reads as 25, not 20, and
      // is taken as one number.
      if (pair && *pair != *v) {
        out += text::to_string_i128(*pair);
        i += 2;
        continue;
      }
    }
    out += text::to_string_i128(*v);
    ++i;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_phone_number(std::string_view t) {
  std::string code;
  // Holds the text that rest points into once a country code has been cut off. It is declared out
  // here because the view is still read after the block below has ended.
  std::string rest_text;
  std::string_view rest = t;
  if (t.size() > 4 && t.starts_with("plus ")) {
    auto words = text::split_ws(t.substr(5));
    size_t used = 0;
    // The country code is read in three ways, and used counts the words it took. First comes a
    // tens word with its follower: "plus forty four" is +44 from two words. Single digits come
    // next, and a tens word alone is the last resort.
    if (words.size() >= 2 && is_tens_word(words[0])) {
      auto v = cardinal::words_to_number(std::string(words[0]) + " " + std::string(words[1]));
      if (v && *v >= 10 && *v <= 999) {
        code = text::to_string_i128(*v);
        used = 2;
      }
    }
    if (used == 0) {
      // Country codes are prefix-free: the digits say how many of them the
      // code takes ("plus one five five five ..." is +1, not +15).
      std::string lead;
      for (size_t k = 0; k < 3 && k < words.size(); ++k) {
        auto d = word_to_digit(words[k]);
        if (!d) break;
        lead.push_back(*d);
      }
      if (!lead.empty()) {
        // With few leading digits the code length can be larger than lead, hence the bound. "plus
        // four four two" gives the lead "442", the length 2 and the code "44".
        used = std::min(lead.size(), country_code_length(lead));
        code = lead.substr(0, used);
      }
    }
    // Reached when the tens word made no usable number with its follower, so it stands as the code
    // alone: "plus thirty" is +30 and takes one word.
    if (used == 0 && !words.empty() && is_tens_word(words[0])) {
      auto v = cardinal::words_to_number(words[0]);
      if (v && *v >= 10 && *v <= 99) {
        code = text::to_string_i128(*v);
        used = 1;
      }
    }
    if (used > 0) {
      // The words after the country code, and only those: searching for them
      // in the whole text could find the code's own digits again.
      std::vector<std::string_view> remaining(words.begin() + used, words.end());
      // A country code with nothing after it is no telephone number.
      if (remaining.empty()) return std::nullopt;
      rest_text = text::join(remaining, " ");
      rest = rest_text;
    }
  }
  auto digits = parse_digit_sequence_with_double(rest);
  if (!digits) return std::nullopt;
  // Without a country code two digits are no telephone number, and neither
  // are four to six: "one two three four" is a number, not "123-4".
  if (code.empty() && (digits->size() <= 2 || (digits->size() >= 4 && digits->size() <= 6)))
    return std::nullopt;
  // Without a country code, three digits or at least seven get this far, so "nine one one" comes
  // out as "911". With a country code, any count of digits does.
  std::string grouped = group_digits(*digits);
  if (!code.empty()) return "+" + code + " " + grouped;
  return grouped;
}

std::optional<std::string> parse(std::string_view input) {
  std::string lowered = text::to_lower(input);
  std::string_view s = text::trim(lowered);
  if (text::contains(s, ",") || text::contains(s, " point ")) return std::nullopt;

  if (text::contains(s, " dot ")) {
    auto pieces = text::split(s, " dot ");
    if (pieces.size() < 2) return std::nullopt;
    std::vector<std::string> parts;
    for (std::string_view p : pieces) {
      // Each piece must read as digits, or the whole text is refused: "one nine two dot one six
      // eight" gives "192.168".
      std::string d = dotted_piece_digits(p);
      if (d.empty()) return std::nullopt;
      parts.push_back(d);
    }
    return text::join(parts, ".");
  }

  if (size_t at = s.find("ssn"); at != std::string_view::npos) {
    std::string_view after = text::trim_start(s.substr(at + 3));
    if (after.starts_with("is ")) after.remove_prefix(3);
    auto digits = parse_digit_sequence_with_double(after);
    // The 3-2-4 cut below needs nine digits: "123456789" becomes "123-45-6789". With fewer, parse
    // stops here and does not try the later forms.
    if (!digits || digits->size() < 9) return std::nullopt;
    std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    // The SSN word keeps its capitals: find it at the same place of the input.
    std::string_view trimmed_input = text::trim(input);
    // original_range takes offsets into the lowered text of lw, so the word is searched for again
    // there; the offset found in s is not used for it.
    text::Lowered lw(trimmed_input);
    size_t lat = lw.str().find("ssn");
    std::string word = lat == std::string::npos ? std::string("ssn")
                                                : std::string(lw.original_range(lat, lat + 3));
    std::string_view before = text::trim(s.substr(0, at));
    if (before.empty()) return word + " is " + number;
    return std::string(before) + " " + word + " is " + number;
  }

  // Codes of letters and numbers.
  {
    // These words keep the case of the input, so the number tests below work on a lowered copy of
    // each.
    auto words = text::split_ws(input);
    bool has_letter = false, has_number = false, all_code = true;
    for (std::string_view w : words) {
      std::string lw = text::ascii_lower(w);
      bool letter = is_letter_word(w);
      bool number = word_to_digit(lw) || is_teen_word(lw) || is_tens_word(lw);
      has_letter |= letter;
      has_number |= number;
      if (!letter && !number) all_code = false;
    }
    // A code is made of letters and numbers only: with an ordinary word among
    // them ("take one a day") the letters are words, not part of a code.
    if (words.size() >= 2 && has_letter && has_number && all_code) {
      // From here on the flag means that the code opens with a digit, and its parts are then
      // joined without spaces: "five g" gives "5g".
      all_code = all_code && word_to_digit(text::ascii_lower(words[0])).has_value();
      std::string out;
      std::string pending;
      bool last_number = false;
      // Writes out the letters gathered so far and clears them. Letters that follow a number are
      // attached to it. Letters in front of a number get a space after them, unless the code opens
      // with a digit or the letters are just "x". So "r t x" before a number becomes "RTX ", while
      // "x five" gives "x5".
      auto flush = [&](bool at_end) {
        if (pending.empty()) return;
        std::string group = should_uppercase_abbrev(pending) ? text::ascii_upper(pending) : pending;
        if (at_end) {
          out += group;
        } else {
          if (!all_code && !last_number && !out.empty() && out.back() != ' ') out += " ";
          out += group;
          if (!all_code && !last_number && pending != "x") out += " ";
        }
        pending.clear();
      };
      for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (is_letter_word(w)) {
          pending += text::ascii_lower(w);
          continue;
        }
        // The gathered letters must be written before the number that ends them, or the order of
        // the code would change.
        flush(false);
        std::string lw = text::ascii_lower(w);
        std::string next = i + 1 < words.size() ? text::ascii_lower(words[i + 1]) : std::string();
        std::optional<std::string> value;
        bool two = false;
        if (is_tens_word(lw) && is_tens_word(next)) {
          // Two tens words are read as two halves of a four-digit number: "forty ninety" is 4 *
          // 1000 + 90 = 4090.
          value = std::to_string(*cardinal::tens_value(lw) / 10 * 1000 + *cardinal::tens_value(next));
          two = true;
        } else if (is_teen_word(lw) && is_tens_word(next)) {
          // "sixteen sixty" is 16 * 100 + 60 = 1660.
          value = std::to_string(*cardinal::ones_value(lw) * 100 + *cardinal::tens_value(next));
          two = true;
        } else if (is_tens_word(lw) && !next.empty()) {
          auto both = cardinal::words_to_number(lw + " " + next);
          // The pair counts only if the second word adds to the tens: "twenty five" is 25, above
          // 20. Otherwise the second word is left to be read by itself.
          if (both && *both > *cardinal::tens_value(lw)) {
            value = text::to_string_i128(*both);
            two = true;
          }
        }
        if (!value) {
          if (auto d = word_to_digit(lw)) {
            value = std::string(1, *d);
          } else if (auto v = cardinal::words_to_number(lw); v && *v >= 10 && *v <= 99) {
            value = text::to_string_i128(*v);
          }
        }
        if (value) {
          out += *value;
          last_number = true;
          // The number took two words, so the second is skipped.
          if (two) ++i;
        } else {
          if (!out.empty() && out.back() != ' ') out += " ";
          out += w;
          last_number = false;
        }
      }
      flush(true);
      if (!out.empty() && out != input) return out;
    }
  }

  // Every word is a number word (after a "plus" that opens a country code):
  // a telephone number never drops the words around it.
  auto words = text::split_ws(s);
  for (size_t i = 0; i < words.size(); ++i)
    if (!is_number_word(words[i]) && !(i == 0 && words[i] == "plus")) return std::nullopt;
  return parse_phone_number(s);
}

std::optional<std::string> parse_with_extension(std::string_view input) {
  std::string lowered = text::to_lower(input);
  std::string_view s = text::trim(lowered);
  size_t at = s.find(" extension ");
  // The skip is the length of the separator with both its spaces, 11 for " extension " and 5 for "
  // ext ".
  size_t skip = 11;
  if (at == std::string_view::npos) {
    at = s.find(" ext ");
    skip = 5;
  }
  if (at == std::string_view::npos) return std::nullopt;
  auto number = parse(s.substr(0, at));
  // Only a number with enough digits to be dialled has an extension.
  if (!number || number->find('-') == std::string::npos) return std::nullopt;
  std::string_view tail = s.substr(at + skip);
  // Tens and teens are refused in an extension, so "two oh four" is read as "204" but "twenty
  // four" gives nothing.
  for (std::string_view w : text::split_ws(tail))
    if (!word_to_digit(w) && w != "double" && w != "triple") return std::nullopt;
  auto ext = parse_digit_sequence_with_double(tail);
  if (!ext) return std::nullopt;
  return *number + " ext. " + *ext;
}

}  // namespace voxlet::itn::itn::en::telephone
