#include "voxlet/itn/sentence_normalizer.h"

#include "voxlet/itn/custom_rules/custom_rules.h"
#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/date.h"
#include "voxlet/itn/itn/en/decimal.h"
#include "voxlet/itn/itn/en/electronic.h"
#include "voxlet/itn/itn/en/fraction.h"
#include "voxlet/itn/itn/en/measure.h"
#include "voxlet/itn/itn/en/money.h"
#include "voxlet/itn/itn/en/ordinal.h"
#include "voxlet/itn/itn/en/telephone.h"
#include "voxlet/itn/itn/en/time.h"
#include "voxlet/itn/itn/en/whitelist.h"
#include "voxlet/itn/sentence_tokens.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn {
namespace {

bool is_edge(char32_t c) {
  switch (c) {
    case '!': case '"': case '(': case ')': case ',': case '.': case ':': case ';':
    case '?': case '[': case ']': case '`': case '{': case '}':
      return true;
    default:
      return false;
  }
}

bool is_inner_break(char32_t c) {
  switch (c) {
    case '!': case '\'': case '(': case ')': case '?': case '[': case ']': case '{':
    case '}': case 0xA7: case 0x2013:
      return true;
    default:
      return false;
  }
}

bool is_closer(char32_t c) {
  return c == '!' || c == ')' || c == '?' || c == ']' || c == '}' || c == 0x2013;
}

struct Char {
  size_t pos, len;
  char32_t c;
};

// The characters of a word as a reader sees them: a punctuation mark with a
// combining mark on it is no longer that punctuation mark.
std::vector<Char> chars_of(std::string_view w) {
  std::vector<Char> out;
  for (const text::Grapheme& g : text::graphemes(w)) {
    size_t len;
    char32_t c = text::decode_at(w, g.pos, &len);
    out.push_back({g.pos, g.len, len == g.len ? c : char32_t{0xFFFF}});
  }
  return out;
}

bool is_ascii_alnum(char c) { return text::is_ascii_alpha(c) || text::is_ascii_digit(c); }

bool is_second(std::string_view span) {
  std::string_view t = text::trim(span);
  return text::ascii_lower(t) == "second";
}

struct ItnOptions {
  bool aviation;
  bool keep_second;
  const std::vector<Pretoken>* words;
  std::vector<TokenInfo> tokens;
  std::vector<std::uint32_t> useful_before;  // prefix counts of kUsefulWord tokens
};

// Names of marks that are also ordinary English words ("the trial period
// ended", "look at this dot product", "dot com bubble"): before an ordinary
// word, and after one or at the start, they stay words.
bool is_word_too(std::string_view lower) {
  for (std::string_view w : {"period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"})
    if (lower == w) return true;
  return false;
}

bool is_code_letter(const TokenInfo& info) {
  return info.lower.size() == 1 && text::is_ascii_alpha(info.lower[0]) && info.lower != "o";
}

bool is_number_piece(std::string_view w) {
  return itn::en::telephone::word_to_digit(w) || itn::en::telephone::is_teen_word(w) ||
         itn::en::telephone::is_tens_word(w);
}

bool is_digit_piece(std::string_view w) {
  return itn::en::telephone::word_to_digit(w) || w == "double" || w == "triple";
}

// Digits said by the spoken number pieces of [first, last), a tens word with
// its unit or a teen counting two; 0 when a token is no such piece.
std::size_t spoken_piece_digits(const std::vector<TokenInfo>& t, std::size_t first, std::size_t last) {
  std::size_t digits = 0;
  for (std::size_t k = first; k < last; ++k) {
    const std::string& w = t[k].lower;
    if (itn::en::telephone::is_tens_word(w)) {
      digits += 2;
      if (k + 1 < last)
        if (auto o = itn::en::cardinal::ones_value(t[k + 1].lower); o && *o >= 1 && *o <= 9) ++k;
    } else if (itn::en::telephone::is_teen_word(w)) {
      digits += 2;
    } else if ((w == "double" || w == "triple") && k + 1 < last && itn::en::telephone::word_to_digit(t[k + 1].lower)) {
      digits += w == "double" ? 2 : 3;
      ++k;
    } else if (itn::en::telephone::word_to_digit(w)) {
      ++digits;
    } else {
      return 0;
    }
  }
  return digits;
}

bool all_digit_pieces(const std::vector<TokenInfo>& t, std::size_t first, std::size_t last) {
  for (std::size_t k = first; k < last; ++k)
    if (!is_digit_piece(t[k].lower)) return false;
  return first < last;
}

// Whether the words before `first` name a social security number ("social
// security number is", "SSN:").
bool after_ssn_words(const std::vector<TokenInfo>& t, std::size_t first) {
  std::size_t k = first;
  while (k > 0 && (t[k - 1].lower == "is" || t[k - 1].lower == "was" || t[k - 1].lower == ":")) --k;
  if (k >= 1 && t[k - 1].lower == "ssn") return true;
  return k >= 3 && t[k - 1].lower == "number" && t[k - 2].lower == "security" && t[k - 3].lower == "social";
}

std::string upper_code_letters(std::string s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool times = s[i] == 'x' && i > 0 && i + 1 < s.size() && text::is_ascii_digit(s[i - 1]) &&
                       text::is_ascii_digit(s[i + 1]);
    if (!times && s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  }
  return s;
}

// Two or more pieces of number words joined by "dot".
bool is_dotted_number(const std::vector<TokenInfo>& t, std::size_t first, std::size_t last) {
  std::size_t dots = 0;
  bool piece = false;
  for (std::size_t k = first; k < last; ++k) {
    if (t[k].lower == "dot") {
      if (!piece) return false;
      ++dots;
      piece = false;
    } else if (is_number_piece(t[k].lower) || t[k].lower == "hundred" || t[k].lower == "double") {
      piece = true;
    } else {
      return false;
    }
  }
  return piece && dots >= 1;
}

// Number words, "dot" and a number word: the start of a dotted number, which
// no web address reading may take with the words after it.
bool opens_with_numbers_and_dot(const std::vector<TokenInfo>& t, std::size_t first, std::size_t last) {
  std::size_t k = first;
  while (k < last && is_number_piece(t[k].lower)) ++k;
  return k > first && k + 1 < last && t[k].lower == "dot" && is_number_piece(t[k + 1].lower);
}

// Numbers said as groups of digits that a reader expects grouped as usual:
// a telephone number with its country code ("plus forty four two zero ...")
// or extension, a social security number after the words that name it, a
// card number of sixteen digits, and codes of spelled letters and numbers
// ("b a two four five" is "BA 245").
std::optional<std::string> grouped_number(std::string_view span, const std::vector<TokenInfo>& t,
                                          std::size_t first, std::size_t last) {
  // "... extension two oh four".
  for (std::size_t x = first + 1; x + 1 < last; ++x) {
    if (t[x].lower != "extension" && t[x].lower != "ext") continue;
    const std::size_t from = t[first].lower == "plus" ? first + 1 : first;
    const std::size_t before = spoken_piece_digits(t, from, x);
    if (before >= 7 && all_digit_pieces(t, x + 1, last))
      if (auto r = itn::en::telephone::parse_with_extension(span)) return r;
    return std::nullopt;
  }
  if (t[first].lower == "plus" && spoken_piece_digits(t, first + 1, last) >= 7)
    return itn::en::telephone::parse(span);
  // Toll-free numbers said "one eight hundred five five five ...".
  {
    std::size_t k = first;
    const bool trunk = t[k].lower == "one";
    if (trunk) ++k;
    if (k + 2 < last && t[k].lower == "eight" && t[k + 1].lower == "hundred" && all_digit_pieces(t, k + 2, last) &&
        spoken_digit_count(t, k + 2, last) == 7) {
      std::string rest;
      for (std::size_t j = k + 2; j < last; ++j) rest += (j > k + 2 ? " " : "") + t[j].lower;
      if (auto d = itn::en::telephone::parse_digit_sequence_with_double(rest); d && d->size() == 7)
        return std::string(trunk ? "1-" : "") + "800-" + d->substr(0, 3) + "-" + d->substr(3);
    }
  }
  if (all_digit_pieces(t, first, last)) {
    std::string lowered = text::to_lower(span);
    const std::size_t digits = spoken_digit_count(t, first, last);
    if (digits == 9 && after_ssn_words(t, first)) {
      if (auto d = itn::en::telephone::parse_digit_sequence_with_double(lowered); d && d->size() == 9)
        return d->substr(0, 3) + "-" + d->substr(3, 2) + "-" + d->substr(5);
    }
    if (digits == 16) {
      if (auto d = itn::en::telephone::parse_digit_sequence_with_double(lowered); d && d->size() == 16)
        return d->substr(0, 4) + " " + d->substr(4, 4) + " " + d->substr(8, 4) + " " + d->substr(12);
    }
    return std::nullopt;
  }
  // A code: spelled letters and number words only, opening with a letter
  // that is no word of its own ("a", "i"), with two letters or two numbers,
  // and nothing of the kind just before or after it.
  // Numbers may open it only around a "times" x ("nineteen twenty x ten eighty").
  auto word_letter = [&](std::size_t k) { return t[k].lower == "a" || t[k].lower == "i"; };
  std::size_t letters = 0, pieces = 0, times = 0;
  for (std::size_t k = first; k < last; ++k) {
    if (is_code_letter(t[k])) {
      ++letters;
      times += t[k].lower == "x" && k > first && k + 1 < last && is_number_piece(t[k - 1].lower) &&
               is_number_piece(t[k + 1].lower);
    } else if (is_number_piece(t[k].lower)) {
      ++pieces;
    } else {
      return std::nullopt;
    }
  }
  const bool opens_with_letter = is_code_letter(t[first]) && !word_letter(first);
  if (!opens_with_letter && !(times == 1 && letters == 1)) return std::nullopt;
  if (pieces == 0 || letters + pieces < 3) return std::nullopt;
  auto joins = [&](std::size_t k) {
    return (is_code_letter(t[k]) && !word_letter(k)) || is_number_piece(t[k].lower);
  };
  if (first > 0 && joins(first - 1)) return std::nullopt;
  if (last < t.size() && joins(last)) return std::nullopt;
  if (auto r = itn::en::telephone::parse(span)) return upper_code_letters(*r);
  return std::nullopt;
}

// Words that a number names one of ("room 402", "extension 4021", "flight
// 915", "office 402"): the number after them is never a clock time.
bool names_numbered_thing(std::string_view lower) {
  static constexpr std::string_view kNumbered[] = {
      "room",     "rooms",  "extension", "ext",   "flight", "gate",  "gates",   "suite", "apartment", "apt",
      "platform", "track",  "terminal",  "bus",   "route",  "seat",  "channel", "page",  "pages",     "unit",
      "bay",      "locker", "box",       "model", "number", "no",    "pier",    "dock",  "lane",      "highway",
      "office",   "offices", "building", "buildings", "hall", "halls", "suites",  "ward",  "block",     "cabin",
      "berth",    "booth",  "counter",   "desk",  "studio", "lab",   "classroom", "hangar", "aisle",   "stall"};
  for (std::string_view w : kNumbered)
    if (w == lower) return true;
  return false;
}

// A noun that counts more than one ("chairs", "tickets"): a word of letters
// ending in a plural "s" that is no verb or adverb of those endings. After
// it, an hour and minutes no period or zone marks ("four oh two chairs") are
// the count's digits, not a clock time.
bool looks_plural(const TokenInfo& info) {
  const std::string& w = info.lower;
  if (!info.ordinary || w.size() < 4 || w.back() != 's') return false;
  if (w.ends_with("ss") || w.ends_with("us") || w.ends_with("is")) return false;
  static constexpr std::string_view kNotNouns[] = {"does",   "goes",      "always",   "perhaps", "this",     "thus",
                                                   "plus",   "less",      "whereas",  "besides", "towards",  "afterwards",
                                                   "sometimes", "unless", "nowadays", "hers",    "ours",     "yours",
                                                   "theirs", "has",       "was",      "its",     "his",      "yes"};
  for (std::string_view n : kNotNouns)
    if (w == n) return false;
  return true;
}

// Whether the words before `first` tell of a game's score ("the score was",
// "they won", "beat them"): two numbers said there are its two sides.
bool after_score_words(const std::vector<TokenInfo>& t, std::size_t first) {
  std::size_t k = first;
  for (int skipped = 0; k > 0 && skipped < 2; ++skipped) {
    const std::string& w = t[k - 1].lower;
    if (w != "was" && w != "is" && w != "them" && w != "us" && w != "it" && w != "by" && w != "him" && w != "her")
      break;
    --k;
  }
  if (k == 0) return false;
  static constexpr std::string_view kScore[] = {"score", "scored", "won", "lost", "beat", "led",   "leads",
                                                "trailed", "drew", "tied", "final", "finished", "ended", "lead"};
  for (std::string_view w : kScore)
    if (t[k - 1].lower == w) return true;
  return false;
}

// Whether a span reads as an hour followed by its minutes and nothing else,
// not as "ten to three" or "half past nine".
bool said_as_hour_and_minutes(const std::vector<TokenInfo>& t, std::size_t first, std::size_t last) {
  for (std::size_t k = first; k < last; ++k) {
    const std::string& w = t[k].lower;
    if (w == "to" || w == "past" || w == "quarter" || w == "half" || w == "o'clock" || w == "oclock") return false;
  }
  return true;
}

std::optional<std::string> itn_chain(std::string_view span, std::size_t first, std::size_t last,
                                     const void* context) {
  const auto* o = static_cast<const ItnOptions*>(context);
  const std::vector<TokenInfo>& t = o->tokens;
  if (auto r = custom_rules::parse(span)) return r;
  // A fixed phrase is read where it stands, never with the words around it.
  itn::en::whitelist::Around around;
  if (last < t.size()) around.next = (*o->words)[last].text;
  around.opens_sentence =
      first == 0 || t[first - 1].lower == "." || t[first - 1].lower == "!" || t[first - 1].lower == "?";
  // A phrase of number words ("seven eleven") before what it counts
  // ("seven eleven tickets") is the count, not the phrase.
  // After a word that names a numbered thing ("room seven eleven") they are
  // that thing's number.
  bool counted_numbers =
      (last < t.size() && looks_plural(t[last])) || (first > 0 && names_numbered_thing(t[first - 1].lower));
  for (std::size_t k = first; k < last && counted_numbers; ++k) counted_numbers = t[k].run >= 0;
  if (!counted_numbers)
    if (auto r = itn::en::whitelist::parse_phrase(span, around)) return r;
  if (!(last - first == 1 && is_word_too(t[first].lower) && last < t.size() && t[last].ordinary &&
        (first == 0 || t[first - 1].ordinary)))
    if (auto r = itn::en::punctuation::parse(span)) return r;
  if (o->useful_before[last] == o->useful_before[first]) return std::nullopt;
  std::uint32_t all = ~0u;
  for (std::size_t k = first; k < last; ++k) all &= t[k].families;
  // The number rules read a run of number words whole or not at all.
  const bool numbers = covers_whole_runs(t, first, last);
  if (!numbers) all = 0;
  const bool one_word = last - first == 1;
  const bool pronoun = one_word && is_pronoun_one(t, first);
  if (all & kMoneyWord)
    if (auto r = itn::en::money::parse(span)) return r;
  if (all & kMeasureWord)
    if (auto r = itn::en::measure::parse(span)) return r;
  if (o->aviation && (all & kCardinalWord) && !pronoun)
    if (auto r = itn::en::cardinal::parse_with_reading(span, &itn::en::cardinal::words_to_number_aviation))
      return r;
  if (all & kDateWord)
    if (auto r = itn::en::date::parse(span)) return r;
  if (numbers)
    if (auto r = itn::en::time::parse(span)) {
      // "five to ten minutes" counts minutes; it is no clock time.
      const bool bare_to = r->find(' ') == std::string::npos && text::contains(span, " to ");
      // "room four oh two", "gate nine fifteen": after a word that names a
      // numbered thing, a time no period or zone marks is that thing's
      // number, and read as one below.
      const bool unmarked = r->find(' ') == std::string::npos;
      const bool numbered = unmarked && first > 0 && names_numbered_thing(t[first - 1].lower);
      // "four oh two chairs": before what it counts, it is a count.
      const bool counts = unmarked && last < t.size() && (t[last].counted || looks_plural(t[last]));
      if (!(bare_to && last < t.size() && t[last].counted) && !numbered && !counts) return r;
      // Said as a clock's hour and minutes are ("nine thirteen", "four oh
      // two"), the number is written with the digits said, in order.
      if ((numbered || counts) && said_as_hour_and_minutes(t, first, last)) {
        std::string digits;
        for (char c : *r)
          if (text::is_ascii_digit(c)) digits.push_back(c);
        if (digits.size() == 4 && digits[0] == '0') digits.erase(0, 1);
        return digits;
      }
    }
  // "flight nine seventy six": after a word that names a numbered thing, a
  // digit and then a pair past what a clock's minutes reach are the
  // number's digits in order, as "four oh two" is.
  if (numbers && first > 0 && (last - first == 2 || last - first == 3) && names_numbered_thing(t[first - 1].lower) &&
      !itn::en::cardinal::single_digit_char(t[first + 1].lower) && t[first + 1].lower != "oh" &&
      t[first + 1].lower != "o") {
    if (const std::optional<char> d = itn::en::cardinal::single_digit_char(t[first].lower); d && *d != '0') {
      std::string rest;
      for (std::size_t k = first + 1; k < last; ++k) rest += (k > first + 1 ? " " : "") + t[k].lower;
      if (const auto pair = itn::en::cardinal::words_to_number(rest); pair && *pair >= 10 && *pair <= 99) {
        return std::string(1, *d) + std::to_string(static_cast<int>(*pair));
      }
    }
  }
  // "one nine two dot one six eight dot one dot one": numbers between dots are
  // a network address or a version, not words of a web address.
  if (numbers && is_dotted_number(t, first, last))
    if (auto r = itn::en::telephone::parse(span)) return r;
  if (!opens_with_numbers_and_dot(t, first, last))
    if (auto r = itn::en::electronic::parse(span)) return r;
  if (all & kDecimalWord)
    if (auto r = itn::en::decimal::parse(span)) return r;
  if (all & kFractionWord)
    if (auto r = itn::en::fraction::parse(span)) return r;
  // "the score was three two": the two sides of a score, never the digits
  // of one number (32).
  if (numbers && last - first == 2 && after_score_words(t, first)) {
    const auto a = itn::en::cardinal::single_digit_char(t[first].lower);
    const auto b = itn::en::cardinal::single_digit_char(t[first + 1].lower);
    if (a && b && t[first].lower != "oh" && t[first].lower != "o" && t[first + 1].lower != "oh" &&
        t[first + 1].lower != "o") {
      return std::string(1, *a) + "-" + std::string(1, *b);
    }
  }
  if (numbers && last - first >= 2)
    if (auto r = grouped_number(span, t, first, last)) return r;
  // A run of spoken digits as long as a telephone number is written as one;
  // a shorter one with "double" or "triple" as its digits ("double oh seven").
  if (all & kPhoneWord) {
    const std::size_t digits = spoken_digit_count(t, first, last);
    if (digits == 7 || digits == 10 || digits == 11 || (digits >= 7 && t[first].lower == "plus")) {
      if (auto r = itn::en::telephone::parse(span)) return r;
    } else if (digits >= 2 && t[first].lower != "plus") {
      bool repeated = false;
      for (std::size_t k = first; k < last; ++k)
        repeated = repeated || t[k].lower == "double" || t[k].lower == "triple";
      if (repeated)
        if (auto r = itn::en::telephone::parse_digit_sequence_with_double(text::to_lower(span))) return r;
    }
  }
  if ((all & kOrdinalWord) && !(o->keep_second && one_word && is_second(span)))
    if (auto r = itn::en::ordinal::parse(span)) return r;
  if (!o->aviation && (all & kCardinalWord) && !pronoun)
    if (auto r = itn::en::cardinal::parse_with_reading(span, &itn::en::cardinal::words_to_number))
      return r;
  return std::nullopt;
}

// The end of the number run that begins at `first`, with the word after it,
// which may be its unit or currency ("... thirty four kilograms").
std::size_t number_run_end(std::size_t first, const void* context) {
  const std::vector<TokenInfo>& t = static_cast<const ItnOptions*>(context)->tokens;
  const int run = t[first].run;
  if (run < 0 || (first > 0 && t[first - 1].run == run)) return first;
  std::size_t end = first + 1;
  while (end < t.size() && t[end].run == run) ++end;
  return end + 1;
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view input) {
  std::vector<Pretoken> out;
  out.reserve(input.size() / 4 + 4);
  std::string sep;
  bool first_word = true;
  for (std::string_view word : text::split_ws(input)) {
    sep.assign(first_word ? 0 : 1, ' ');
    first_word = false;
    auto cs = chars_of(word);
    size_t lead = 0;
    while (lead < cs.size() && is_edge(cs[lead].c)) ++lead;
    auto emit = [&](std::string_view piece) {
      out.push_back({std::string(piece), sep});
      sep.clear();
    };
    if (lead == cs.size()) {
      for (const Char& ch : cs) emit(word.substr(ch.pos, ch.len));
      continue;
    }
    size_t trail = 0;
    while (trail < cs.size() - lead && is_edge(cs[cs.size() - 1 - trail].c)) ++trail;
    for (size_t i = 0; i < lead; ++i) emit(word.substr(cs[i].pos, cs[i].len));
    size_t mid_end = cs.size() - trail;
    size_t gather = cs[lead].pos;
    for (size_t i = lead; i < mid_end; ++i) {
      if (is_inner_break(cs[i].c)) {
        if (cs[i].pos > gather) emit(word.substr(gather, cs[i].pos - gather));
        emit(word.substr(cs[i].pos, cs[i].len));
        gather = cs[i].pos + cs[i].len;
      }
    }
    size_t mid_stop = mid_end < cs.size() ? cs[mid_end].pos : word.size();
    if (mid_stop > gather) emit(word.substr(gather, mid_stop - gather));
    for (size_t i = mid_end; i < cs.size(); ++i) emit(word.substr(cs[i].pos, cs[i].len));
  }
  return out;
}

void push_detokenized(std::string& out, std::string_view separator, std::string_view piece) {
  if (!separator.empty()) {
    out += separator;
    out += piece;
    return;
  }
  if (!out.empty() && !piece.empty() && is_ascii_alnum(piece[0])) {
    size_t b = out.size() - 1;
    while (b > 0 && (static_cast<unsigned char>(out[b]) & 0xC0) == 0x80) --b;
    size_t len;
    char32_t last = text::decode_at(out, b, &len);
    if (is_closer(last)) out += ' ';
  }
  out += piece;
}

namespace detail {

std::string span_search(const std::vector<Pretoken>& tokens, std::uint32_t limit, SpanChain chain,
                        const void* context, SpanReach reach) {
  const size_t n = tokens.size();
  const size_t L = limit < 1 ? 1 : limit;
  std::string out;
  std::string span;
  size_t p = 0;
  while (p < n) {
    bool rewritten = false;
    size_t top = std::min(p + L, n);
    if (reach != nullptr) top = std::max(top, std::min(reach(p, context), n));
    for (size_t e = top; e > p; --e) {
      span = tokens[p].text;
      for (size_t k = p + 1; k < e; ++k) {
        span += tokens[k].space_before;
        span += tokens[k].text;
      }
      auto r = chain(span, p, e, context);
      if (!r) continue;
      std::string_view t = text::trim(*r);
      if (t.empty() || t == span) continue;
      push_detokenized(out, tokens[p].space_before, *r);
      p = e;
      rewritten = true;
      break;
    }
    if (!rewritten) {
      push_detokenized(out, tokens[p].space_before, tokens[p].text);
      ++p;
    }
  }
  return out;
}

}  // namespace detail

std::string normalize_inner(std::string_view input) {
  std::string_view t = text::trim(input);
  using Family = std::optional<std::string> (*)(std::string_view);
  static const Family kFamilies[] = {
      &custom_rules::parse,
      &itn::en::whitelist::parse,
      &itn::en::punctuation::parse,
      &itn::en::word::parse,
      &itn::en::time::parse,
      &itn::en::date::parse,
      &itn::en::money::parse,
      &itn::en::measure::parse,
      &itn::en::decimal::parse,
      &itn::en::telephone::parse,
      &itn::en::electronic::parse,
      &itn::en::fraction::parse,
      &itn::en::ordinal::parse,
  };
  for (Family f : kFamilies)
    if (auto r = f(t)) return *r;
  if (auto r = itn::en::cardinal::parse_with_reading(t, &itn::en::cardinal::words_to_number)) return *r;
  return std::string(t);
}

std::string normalize_sentence_inner(std::string_view input, std::uint32_t max_span_tokens,
                                     bool aviation, bool keep_second) {
  return detail::normalize_sentence_checked(input, max_span_tokens, aviation, keep_second, false);
}

std::string detail::normalize_sentence_checked(std::string_view input, std::uint32_t max_span_tokens,
                                               bool aviation, bool keep_second, bool ask_every_family) {
  std::string_view t = text::trim(input);
  if (t.empty()) return std::string();
  std::vector<Pretoken> tokens = pretokenize(t);
  ItnOptions options{aviation, keep_second, &tokens, describe_tokens(tokens, ask_every_family), {}};
  options.useful_before.reserve(tokens.size() + 1);
  options.useful_before.push_back(0);
  for (const TokenInfo& info : options.tokens)
    options.useful_before.push_back(options.useful_before.back() + ((info.families & kUsefulWord) ? 1 : 0));
  // The sentence reader's own span of sixteen words bounds phrases, which a
  // number of many words outgrows ("two hundred thirty four billion …"): with
  // it, or a wider one, a number run is read whole however long. A narrower
  // span is the caller's own bound, and holds for numbers too.
  const bool whole_runs = max_span_tokens >= kSentenceSpan;
  return detail::span_search(tokens, max_span_tokens, &itn_chain, &options, whole_runs ? &number_run_end : nullptr);
}

}  // namespace voxlet::itn
