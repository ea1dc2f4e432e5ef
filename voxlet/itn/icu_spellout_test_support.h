// What ICU's rule-based spell-out says for a number: the tests' own reader of
// the values the grammars say, kept apart from anything the grammars read.
#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string>

namespace voxlet::itn::testing {

// `rule_set` picks one of the language's own rule sets ("%spellout-numbering-year"),
// or the default where it is null.
inline std::string icuSpellout(const char* lang, std::int64_t value, const char* rule_set = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedNumberFormat f(icu::URBNF_SPELLOUT, icu::Locale(lang), status);
  EXPECT_TRUE(U_SUCCESS(status)) << lang;
  if (rule_set != nullptr) {
    status = U_ZERO_ERROR;
    f.setDefaultRuleSet(icu::UnicodeString::fromUTF8(rule_set), status);
    EXPECT_TRUE(U_SUCCESS(status)) << lang << " " << rule_set;
  }
  icu::UnicodeString out;
  f.format(value, out);
  std::string s;
  out.toUTF8String(s);
  return s;
}

}  // namespace voxlet::itn::testing
