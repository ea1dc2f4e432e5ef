#include "voxlet/itn/sentence_normalizer.h"

#include <vector>

#include "voxlet/itn/text.h"
#include "voxlet/itn/tn/en/address.h"
#include "voxlet/itn/tn/en/date.h"
#include "voxlet/itn/tn/en/electronic.h"
#include "voxlet/itn/tn/en/math.h"
#include "voxlet/itn/tn/en/measure.h"
#include "voxlet/itn/tn/en/money.h"
#include "voxlet/itn/tn/en/number_words.h"
#include "voxlet/itn/tn/en/ordinal.h"
#include "voxlet/itn/tn/en/serial.h"
#include "voxlet/itn/tn/en/telephone.h"
#include "voxlet/itn/tn/en/time.h"
#include "voxlet/itn/tn/en/whitelist.h"

namespace voxlet::itn {
namespace {

using Family = std::optional<std::string> (*)(std::string_view);

constexpr Family kSentenceChain[] = {
    &tn::en::whitelist::parse, &tn::en::math::parse,      &tn::en::roman::parse,
    &tn::en::money::parse,     &tn::en::measure::parse,   &tn::en::address::parse,
    &tn::en::date::parse,      &tn::en::time::parse,      &tn::en::fraction::parse,
    &tn::en::electronic::parse, &tn::en::range::parse,    &tn::en::telephone::parse,
    &tn::en::ordinal::parse,   &tn::en::decimal::parse,   &tn::en::cardinal::parse,
    &tn::en::serial::parse,    &tn::en::word::parse,
};

constexpr Family kExpressionChain[] = {
    &tn::en::whitelist::parse, &tn::en::math::parse,      &tn::en::roman::parse,
    &tn::en::money::parse,     &tn::en::measure::parse,   &tn::en::date::parse,
    &tn::en::time::parse,      &tn::en::fraction::parse,  &tn::en::electronic::parse,
    &tn::en::range::parse,     &tn::en::telephone::parse, &tn::en::ordinal::parse,
    &tn::en::decimal::parse,   &tn::en::cardinal::parse,
};

// Every family but the word rules (whitelist, math, roman numerals,
// electronic addresses, plain words) reads digits: a span without one is not
// offered to them.
constexpr Family kWordChain[] = {
    &tn::en::whitelist::parse, &tn::en::math::parse, &tn::en::roman::parse,
    &tn::en::electronic::parse, &tn::en::word::parse,
};

// The most white-space-separated words a family can read in a span that
// holds a digit (0: no limit). Rules whose text may not hold white space read
// one word; money, measures, times and fractions read a few; equations,
// addresses, dates, ranges and telephone numbers run on.
struct Bounded {
  Family family;
  std::size_t max_words;
};
constexpr Bounded kDigitChain[] = {
    {&tn::en::whitelist::parse, 1}, {&tn::en::math::parse, 0},      {&tn::en::roman::parse, 2},
    {&tn::en::money::parse, 5},     {&tn::en::measure::parse, 7},   {&tn::en::address::parse, 0},
    {&tn::en::date::parse, 0},      {&tn::en::time::parse, 7},      {&tn::en::fraction::parse, 5},
    {&tn::en::electronic::parse, 1}, {&tn::en::range::parse, 0},    {&tn::en::telephone::parse, 0},
    {&tn::en::ordinal::parse, 1},   {&tn::en::decimal::parse, 2},   {&tn::en::cardinal::parse, 1},
    {&tn::en::serial::parse, 1},    {&tn::en::word::parse, 1},
};

struct TnContext {
  const std::vector<Pretoken>* tokens;
  std::vector<std::uint32_t> digits_before;  // prefix counts of tokens holding a digit
  bool ask_every_family;
};

std::optional<std::string> read(std::string_view span, std::size_t first, std::size_t last,
                                const TnContext* c) {
  // Punctuation cut off the end of a word belongs to the sentence, not to
  // the number before it: no construct ends in a comma, and an amount of
  // money never ends in a point ("It costs $5." keeps its full stop), while
  // abbreviations and "p.m." keep theirs.
  const std::string& tail = (*c->tokens)[last - 1].text;
  if (last - first > 1 && tail == ",") return std::nullopt;
  const bool period = last - first > 1 && tail == ".";
  if (c->ask_every_family) {
    for (Family f : kSentenceChain)
      if (!(period && f == &tn::en::money::parse))
        if (auto r = f(span)) return r;
    return std::nullopt;
  }
  if (c->digits_before[last] != c->digits_before[first]) {
    std::size_t words = 1;
    for (std::size_t k = first + 1; k < last; ++k) words += (*c->tokens)[k].space_before.empty() ? 0 : 1;
    for (const Bounded& b : kDigitChain)
      if ((b.max_words == 0 || words <= b.max_words) && !(period && b.family == &tn::en::money::parse))
        if (auto r = b.family(span)) return r;
    return std::nullopt;
  }
  for (Family f : kWordChain)
    if (auto r = f(span)) return r;
  return std::nullopt;
}

std::optional<std::string> chain(std::string_view span, std::size_t first, std::size_t last,
                                 const void* context) {
  const auto* c = static_cast<const TnContext*>(context);
  auto r = read(span, first, last, c);
  // The full stop that ends the text ends the sentence: a rule that reads the
  // span without it the same way ("(555) 123-4567.", "January 5, 1990.")
  // leaves it to the sentence.
  const std::vector<Pretoken>& tokens = *c->tokens;
  if (r && last == tokens.size() && last - first > 1 && tokens[last - 1].text == "." &&
      tokens[last - 1].space_before.empty()) {
    std::string_view shorter = span.substr(0, span.size() - 1);
    if (read(shorter, first, last - 1, c) == r) return std::nullopt;
  }
  return r;
}

}  // namespace

std::optional<std::string> tn_parse_span(std::string_view span) {
  if (span.empty()) return std::nullopt;
  for (Family f : kSentenceChain)
    if (auto r = f(span)) return r;
  return std::nullopt;
}

std::string tn_normalize(std::string_view input) {
  std::string_view t = text::trim(input);
  for (Family f : kExpressionChain)
    if (auto r = f(t)) return *r;
  return std::string(t);
}

std::string tn_normalize_sentence_with_max_span(std::string_view input, std::uint32_t max_span_tokens) {
  std::string_view t = text::trim(input);
  if (t.empty()) return std::string();
  std::string quoted = text::replace_all(t, "``", "\"");
  return detail::tn_sentence_checked(quoted, max_span_tokens, false);
}

std::string detail::tn_sentence_checked(std::string_view quoted, std::uint32_t max_span_tokens,
                                        bool ask_every_family) {
  std::vector<Pretoken> tokens = pretokenize(quoted);
  TnContext context{&tokens, {}, ask_every_family};
  context.digits_before.reserve(tokens.size() + 1);
  context.digits_before.push_back(0);
  for (const Pretoken& tok : tokens) {
    bool digit = tok.text.find_first_of("0123456789") != std::string::npos;
    context.digits_before.push_back(context.digits_before.back() + (digit ? 1 : 0));
  }
  return detail::span_search(tokens, max_span_tokens, &chain, &context);
}

}  // namespace voxlet::itn
