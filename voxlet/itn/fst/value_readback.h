// Reads back what the grammars said for a token and tells whether it says
// the numbers the token was written with. The reader is not the grammars:
// its words are ICU's rule-based spell-out for the language (every cardinal,
// numbering and ordinal rule set), composed by place value. A reading that
// the reader finds different, or cannot tell, is not said; the driver then
// falls back to a reading that cannot change the value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voxlet::itn::fst::readback {

// One run of digits as the token holds it ("0900", "45"), with the sign
// written straight before it.
struct WrittenRun {
  std::string digits;
  bool negative = false;
  // Digits after a decimal mark, whose trailing zeros say nothing.
  bool fraction = false;
};

struct Leeway {
  // Dates and fractions may say their parts in another order than written
  // ("5/20" as the twentieth of May, "3/4" as four parts of which three).
  bool any_order = false;
  // A fraction's denominator may be said by a word of its own ("quarters",
  // "Viertel", "medios") that no number reader knows.
  bool last_may_be_a_word = false;
  // The token was written with a scale word ("10 million", "1,5 Mio."), so a
  // value may be said multiplied by it.
  bool scale_may_follow = false;
};

// Whether `spoken` says exactly `runs` in language `lang` ("de", "en", "es",
// "fr", "hi", "ja", "zh"): every run said once, as its value, digit by digit,
// or (four digits) as two pairs; a run of zeros may go unsaid; no other
// number said. An unknown language reads nothing back and passes.
bool says_written_values(std::string_view lang, const std::vector<WrittenRun>& runs, std::string_view spoken,
                         const Leeway& leeway);

// The numbers a reader hears in `spoken`, in order (for tests and for the
// messages of failed checks); a negative number is heard with its sign.
std::vector<long long> heard_numbers(std::string_view lang, std::string_view spoken);

// `digits` (with its sign) said by ICU's cardinal spell-out in `lang`: a
// reading that says the value whatever the grammar would have made of it.
// Empty where the language has no such rules.
std::string spell_out(std::string_view lang, std::string_view digits, bool negative);

// The word ICU's spell-out says before a number below zero in `lang`
// ("minus", "moins", "マイナス"); empty where it has none.
std::string minus_word(std::string_view lang);

// The word ICU's spell-out says between a number and its decimals in
// `lang` ("point", "Komma", "点"); empty where it has none.
std::string decimal_word(std::string_view lang);

}  // namespace voxlet::itn::fst::readback
