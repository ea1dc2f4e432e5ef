/*
 * Turns a sentence's pretokens into facts about each token that decide which spans a number rule
 * may read. describe_tokens first fills in the lower-case word, its family bits and its flags from
 * the word alone, then numbers the runs in a second pass, because joining words depend on their
 * neighbours. The other exported functions read only the vector it returns, so it must be built
 * first. The word lists are in lower case, so the tests must be given TokenInfo::lower and not the
 * token's own text.
 */
#include "voxlet/itn/sentence_tokens.h"

#include <unicode/uchar.h>

#include <initializer_list>
#include <string_view>
#include <unordered_set>

#include "voxlet/itn/itn/en/cardinal.h"
#include "voxlet/itn/itn/en/date.h"
#include "voxlet/itn/itn/en/measure.h"
#include "voxlet/itn/text.h"

namespace voxlet::itn {
namespace {

namespace cardinal = itn::en::cardinal;

bool find_month_word(std::string_view w) { return itn::en::date::find_month(w); }

bool in_set(std::string_view w, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set)
    if (w == x) return true;
  return false;
}

// Wider than is_core_number_word: "a", "and", "o" and "oh" count here whatever stands beside them,
// so they get family bits and are never ordinary, even where in_run leaves them out of a run.
bool is_number_word(std::string_view w) {
  return cardinal::ones_value(w) || cardinal::tens_value(w) ||
         in_set(w, {"hundred", "thousand", "lakh", "million", "crore", "billion", "trillion",
                    "quadrillion", "quintillion", "sextillion", "o", "oh", "a", "and"});
}

bool is_ordinal_word(std::string_view w) {
  return in_set(w, {"zeroth", "first", "second", "third", "fourth", "fifth", "sixth", "seventh",
                    "eighth", "ninth", "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth",
                    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth",
                    "twentieth", "thirtieth", "fortieth", "fiftieth", "sixtieth", "seventieth",
                    "eightieth", "ninetieth", "hundredth", "thousandth", "millionth", "billionth"});
}


bool ends_with_any(std::string_view w, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set)
    if (w.ends_with(x)) return true;
  return false;
}

bool is_unit_word(std::string_view w) {
  // Built once, on the first call, and only read after that.
  static const std::unordered_set<std::string> kWords = [] {
    std::unordered_set<std::string> set;
    // Keys are split because tokens are tested one at a time: each word of a unit of several words
    // must be found on its own.
    for (const auto& [key, symbol] : itn::en::measure::get_unit_mappings())
      for (std::string_view part : text::split_ws(key)) set.emplace(text::strip_suffix_all(part, "s"));
    for (std::string_view extra : {"foot", "feet", "mile", "hour", "gram", "meter", "liter", "litre",
                                   "second", "minute", "hectare", "kilogram", "kilometer", "decimeter",
                                   "deci", "nanometer", "centimeter", "millimeter", "micrometer",
                                   "milliliter", "per", "square", "cubic", "force", "minus", "point"})
      set.emplace(extra);
    return set;
  }();
  return kWords.count(std::string(w)) > 0 || kWords.count(std::string(text::strip_suffix_all(w, "s"))) > 0;
}

// Which rule families a token's word can belong to. Money, measures, dates,
// decimals, fractions, ordinals, cardinals and spoken digits read closed
// vocabularies: a span holding a token outside a family's vocabulary is never
// read by it, so the family is not asked. Times and addresses take open
// words; they are asked whenever the span holds a token that any number or
// address rule could use.
std::uint32_t token_families(const std::string& w) {
  // The length is in bytes, not letters. A longer word gets no family at all.
  if (w.size() > 24) return 0;
  const bool number = is_number_word(w);
  const bool ordinal = is_ordinal_word(w);
  // A suffix test, so a joined word such as "5million" counts as scaled although is_number_word
  // does not list it.
  const bool scaled = ends_with_any(w, {"trillion", "billion", "million", "thousand"});
  const bool decade = ends_with_any(
      w, {"twenties", "thirties", "forties", "fifties", "sixties", "seventies", "eighties", "nineties"});
  std::uint32_t m = 0;
  if (number || ordinal || decade || scaled || in_set(w, {"dot", "h", "http", "https", "w", "www"}))
    m |= kUsefulWord;
  // Both are number words, so the line above has just set the bit. They keep their other families,
  // but do not make a span useful by themselves.
  if (in_set(w, {"a", "and"})) m &= ~kUsefulWord;
  if (number || in_set(w, {"dollar", "dollars", "cent", "cents", "won", "yen", "yuan", "united",
                           "states", "point"}))
    m |= kMoneyWord;
  // Measures read their numbers with the decimal rule too.
  if (number || scaled || w == "negative" || is_unit_word(w)) m |= kMeasureWord;
  if (number || ordinal || decade || find_month_word(w) ||
      in_set(w, {"the", "of", "quarter", "b", "c", "bc", "d", "ad"}))
    m |= kDateWord;
  if (number || scaled || in_set(w, {"point", "minus", "negative"})) m |= kDecimalWord;
  // The last test drops one "s" to take plural denominators: "thirds" is looked up as "third". The
  // size check comes first because back() must not be called on an empty string.
  if (number || ordinal || in_set(w, {"half", "halves", "quarter", "quarters"}) ||
      (w.size() > 1 && w.back() == 's' && is_ordinal_word(std::string_view(w).substr(0, w.size() - 1))))
    m |= kFractionWord;
  if (number || ordinal) m |= kOrdinalWord;
  if (number || in_set(w, {"minus", "negative"})) m |= kCardinalWord;
  if (cardinal::single_digit_char(w) || in_set(w, {"double", "triple", "plus"})) m |= kPhoneWord;
  return m;
}

// A number word that a run is made of (not "and", "a" or "oh", which join
// one only where they stand inside a number).
bool is_core_number_word(std::string_view w) {
  return cardinal::ones_value(w) || cardinal::tens_value(w) || cardinal::is_scale_word(w);
}

// "and" joins a part below a hundred to the hundred before it ("two hundred
// and fifty four", "two hundred and fifty one million"), or a last part below
// a hundred to a scale word ("one thousand and five"); it joins no second
// count of hundreds ("one hundred and two hundred") and nothing after that
// last part.
bool and_joins(const std::vector<TokenInfo>& info, std::size_t i) {
  // The caller has already checked that token i is "and".
  if (i == 0 || !cardinal::is_scale_word(info[i - 1].lower)) return false;
  const bool after_hundred = info[i - 1].lower == "hundred";
  std::size_t j = i + 1;
  if (j >= info.size()) return false;
  if (auto o = cardinal::ones_value(info[j].lower); o && *o >= 1) {
    ++j;
  } else if (cardinal::tens_value(info[j].lower)) {
    ++j;
    // A tens word takes at most one unit from 1 to 9, so "fifty four" is passed over as one part.
    // The upper bound keeps a larger ones_value from being joined to it.
    if (j < info.size())
      if (auto u = cardinal::ones_value(info[j].lower); u && *u >= 1 && *u <= 9) ++j;
  } else {
    return false;
  }
  if (j == info.size()) return true;
  // Here j is the token after the joined part. In "one thousand and five hundred" it stands on
  // "hundred", a scale word, so the "and" joins nothing and two runs result.
  return after_hundred ? info[j].lower != "hundred" : !cardinal::is_scale_word(info[j].lower);
}

// Decides from the words alone, never from run numbers, so describe_tokens can call it while it is
// still filling those in.
bool in_run(const std::vector<TokenInfo>& info, std::size_t i) {
  const std::string& w = info[i].lower;
  if (is_core_number_word(w)) return true;
  if (w == "and") return and_joins(info, i);
  if (w == "a") return i + 1 < info.size() && cardinal::is_scale_word(info[i + 1].lower);
  if (w == "oh" || w == "o")
    return i > 0 && is_core_number_word(info[i - 1].lower) && i + 1 < info.size() &&
           cardinal::single_digit_char(info[i + 1].lower).has_value();
  if (w == "double" || w == "triple")
    return i + 1 < info.size() && cardinal::single_digit_char(info[i + 1].lower).has_value();
  return false;
}

// The nouns listed match only as spelled here; another form of them passes only if is_unit_word
// knows it.
bool is_counted_word(const std::string& w) {
  return is_unit_word(w) ||
         in_set(w, {"dollar", "dollars", "cent", "cents", "people", "times", "years", "days", "weeks",
                    "months", "points", "things"});
}

bool is_letters(std::string_view s) {
  if (s.empty()) return false;
  // Steps by whole code points, so letters outside ASCII pass. One digit, hyphen or apostrophe
  // makes the word fail: "don't" is not letters. The loop relies on decode_at giving a length of
  // at least 1.
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t c = text::decode_at(s, i, &len);
    if (!u_isalpha(static_cast<UChar32>(c))) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::vector<TokenInfo> describe_tokens(const std::vector<Pretoken>& tokens, bool every_family) {
  std::vector<TokenInfo> info(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    info[i].lower = text::to_lower(tokens[i].text);
    // All bits set, so a test for any family passes.
    info[i].families = every_family ? ~0u : token_families(info[i].lower);
    info[i].ordinary = is_letters(info[i].lower) && !is_number_word(info[i].lower);
    info[i].counted = info[i].ordinary && is_counted_word(info[i].lower);
  }
  int runs = 0;
  // A separate pass, since in_run looks at later tokens, whose lower-case words must already be
  // there.
  for (std::size_t i = 0; i < info.size(); ++i) {
    if (!in_run(info, i)) continue;
    // A new number is taken only when the token before is outside a run. "one and two hundred"
    // gives 0, -1, 1, 1.
    info[i].run = i > 0 && info[i - 1].run >= 0 ? info[i - 1].run : runs++;
  }
  return info;
}

// Needs first < last <= info.size(), as info[last - 1] is read.
bool covers_whole_runs(const std::vector<TokenInfo>& info, std::size_t first, std::size_t last) {
  const bool starts_inside = first > 0 && info[first].run >= 0 && info[first].run == info[first - 1].run;
  // Two tokens outside runs both hold -1 and would compare equal, hence the test for >= 0. In "two
  // hundred and fifty four" the span [0, 2) fails, because "hundred" and "and" share run 0.
  const bool ends_inside =
      last < info.size() && info[last].run >= 0 && info[last].run == info[last - 1].run;
  return !starts_inside && !ends_inside;
}

// The word after is tried first, so "one of them" is recognised at the start of a sentence, where
// there is no word before.
bool is_pronoun_one(const std::vector<TokenInfo>& info, std::size_t i) {
  if (info[i].lower != "one") return false;
  if (i + 1 < info.size() && in_set(info[i + 1].lower, {"of", "another"})) return true;
  if (i == 0) return false;
  const std::string& before = info[i - 1].lower;
  return is_ordinal_word(before) ||
         in_set(before, {"the", "this", "that", "which", "each", "every", "any", "no", "another",
                         "other", "only", "last", "next", "same", "right", "wrong"});
}

// "plus double five one" gives 3: "plus" is skipped, "double five" adds 2 and "one" adds 1. An
// empty span or a lone "plus" gives 0 as well.
std::size_t spoken_digit_count(const std::vector<TokenInfo>& info, std::size_t first, std::size_t last) {
  std::size_t digits = 0;
  for (std::size_t k = first; k < last; ++k) {
    const std::string& w = info[k].lower;
    if (k == first && w == "plus") continue;
    if (cardinal::single_digit_char(w)) {
      ++digits;
    } else if ((w == "double" || w == "triple") && k + 1 < last &&
               cardinal::single_digit_char(info[k + 1].lower)) {
      digits += w == "double" ? 2 : 3;
      // Steps over the digit just counted with its "double" or "triple", which would otherwise be
      // counted again.
      ++k;
    } else {
      return 0;
    }
  }
  return digits;
}

}  // namespace voxlet::itn
