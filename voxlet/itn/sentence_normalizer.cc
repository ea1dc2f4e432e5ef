#include "voxlet/itn/sentence_normalizer.h"

#include <unordered_set>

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

bool find_month_word(std::string_view w) { return itn::en::date::find_month(w); }

// Which rule families a token's words can belong to. Money, measures, dates,
// decimals, fractions, ordinals and cardinals read closed vocabularies: a span
// holding a token outside a family's vocabulary is never read by it, so the
// family is not asked. Times and addresses take open words; they are asked
// whenever the span holds a token that any number or address rule could use.
enum : std::uint32_t {
  kMoney = 1u << 0,
  kMeasure = 1u << 1,
  kDate = 1u << 2,
  kDecimal = 1u << 3,
  kFraction = 1u << 4,
  kOrdinal = 1u << 5,
  kCardinal = 1u << 6,
  kUseful = 1u << 7,  // a number, ordinal or decade word, or one that opens an address
};

bool in_set(std::string_view w, std::initializer_list<std::string_view> set) {
  for (std::string_view x : set)
    if (w == x) return true;
  return false;
}

bool is_number_word(std::string_view w) {
  return itn::en::cardinal::ones_value(w) || itn::en::cardinal::tens_value(w) ||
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
  static const std::unordered_set<std::string> kWords = [] {
    std::unordered_set<std::string> set;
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

std::uint32_t token_families(std::string_view token) {
  if (token.size() > 24) return 0;
  const std::string w = text::to_lower(token);
  const bool number = is_number_word(w);
  const bool ordinal = is_ordinal_word(w);
  const bool scaled = ends_with_any(w, {"trillion", "billion", "million", "thousand"});
  const bool decade = ends_with_any(
      w, {"twenties", "thirties", "forties", "fifties", "sixties", "seventies", "eighties", "nineties"});
  std::uint32_t m = 0;
  if (number || ordinal || decade || scaled || in_set(w, {"dot", "h", "http", "https", "w", "www"}))
    m |= kUseful;
  if (in_set(w, {"a", "and"})) m &= ~kUseful;
  if (number || in_set(w, {"dollar", "dollars", "cent", "cents", "won", "yen", "yuan", "united",
                           "states", "point"}))
    m |= kMoney;
  // Measures read their numbers with the decimal rule too.
  if (number || scaled || w == "negative" || is_unit_word(w)) m |= kMeasure;
  if (number || ordinal || decade || find_month_word(w) ||
      in_set(w, {"the", "of", "quarter", "b", "c", "bc", "d", "ad"}))
    m |= kDate;
  if (number || scaled || in_set(w, {"point", "minus", "negative"})) m |= kDecimal;
  if (number || ordinal || in_set(w, {"half", "halves", "quarter", "quarters"}) ||
      (w.size() > 1 && w.back() == 's' && is_ordinal_word(std::string_view(w).substr(0, w.size() - 1))))
    m |= kFraction;
  if (number || ordinal) m |= kOrdinal;
  if (number || in_set(w, {"minus", "negative"})) m |= kCardinal;
  return m;
}

struct ItnOptions {
  bool aviation;
  bool keep_second;
  std::vector<std::uint32_t> families;  // per token
  std::vector<std::uint32_t> useful_before;  // prefix counts of kUseful tokens
};

std::optional<std::string> itn_chain(std::string_view span, std::size_t first, std::size_t last,
                                     const void* context) {
  const auto* o = static_cast<const ItnOptions*>(context);
  if (auto r = custom_rules::parse(span)) return r;
  if (auto r = itn::en::whitelist::parse(span)) return r;
  if (auto r = itn::en::punctuation::parse(span)) return r;
  if (o->useful_before[last] == o->useful_before[first]) return std::nullopt;
  std::uint32_t all = ~0u;
  for (std::size_t k = first; k < last; ++k) all &= o->families[k];
  size_t words = text::split_ws(span).size();
  if (all & kMoney)
    if (auto r = itn::en::money::parse(span)) return r;
  if (all & kMeasure)
    if (auto r = itn::en::measure::parse(span)) return r;
  if (o->aviation && (all & kCardinal))
    if (auto r = itn::en::cardinal::parse_with_reading(span, &itn::en::cardinal::words_to_number_aviation))
      return r;
  if (all & kDate)
    if (auto r = itn::en::date::parse(span)) return r;
  if (auto r = itn::en::time::parse(span)) return r;
  if (auto r = itn::en::electronic::parse(span)) return r;
  if (all & kDecimal)
    if (auto r = itn::en::decimal::parse(span)) return r;
  if (all & kFraction)
    if (auto r = itn::en::fraction::parse(span)) return r;
  if ((all & kOrdinal) && !(o->keep_second && words == 1 && is_second(span)))
    if (auto r = itn::en::ordinal::parse(span)) return r;
  if (!o->aviation && words <= 4 && (all & kCardinal))
    if (auto r = itn::en::cardinal::parse_with_reading(span, &itn::en::cardinal::words_to_number))
      return r;
  return std::nullopt;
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
                        const void* context) {
  const size_t n = tokens.size();
  const size_t L = limit < 1 ? 1 : limit;
  std::string out;
  std::string span;
  size_t p = 0;
  while (p < n) {
    bool rewritten = false;
    for (size_t e = std::min(p + L, n); e > p; --e) {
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
  ItnOptions options{aviation, keep_second, {}, {}};
  options.families.reserve(tokens.size());
  options.useful_before.reserve(tokens.size() + 1);
  options.useful_before.push_back(0);
  for (const Pretoken& tok : tokens) {
    options.families.push_back(ask_every_family ? ~0u : token_families(tok.text));
    options.useful_before.push_back(options.useful_before.back() + ((options.families.back() & kUseful) ? 1 : 0));
  }
  return detail::span_search(tokens, max_span_tokens, &itn_chain, &options);
}

}  // namespace voxlet::itn
