// ICU's rule-based English spell-out, the reference the number tests check
// against: cardinals ("%spellout-numbering" by default) and ordinals, with
// ICU's hyphens turned into the spaces this library writes. Test-only.
#pragma once

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <string>

namespace voxlet::itn::oracle {

inline std::string icu_spellout(int64_t n, const char* rule_set = nullptr) {
  UErrorCode status = U_ZERO_ERROR;
  static icu::RuleBasedNumberFormat* f =
      new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, icu::Locale::getUS(), status);
  if (U_FAILURE(status)) return "<no ICU spell-out>";
  icu::UnicodeString out;
  if (rule_set == nullptr) {
    f->format(n, out);
  } else {
    icu::FieldPosition pos;
    f->format(n, icu::UnicodeString(rule_set), out, pos, status);
    if (U_FAILURE(status)) return "<no ICU rule set>";
  }
  std::string s;
  out.toUTF8String(s);
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

inline std::string icu_ordinal(int64_t n) { return icu_spellout(n, "%spellout-ordinal"); }

}  // namespace voxlet::itn::oracle
