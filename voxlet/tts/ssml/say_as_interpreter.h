// SayAsInterpreter: the spoken English form of the content of an SSML say-as
// element, chosen by its interpret-as value (and, for dates, its format).
//
// Stateless and never failing: content a type cannot read comes back as
// written (trimmed), so nothing the author wrote is lost from the spoken
// text. The spell-out formatter and the patterns are built once and shared;
// any number of threads may interpret at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace voxlet::tts {

struct SayAsInterpreter {
  static std::string interpret(std::string_view content, std::string_view interpretAs,
                               const std::optional<std::string>& format = std::nullopt);

  // The words of a whole number: "forty-two", "one hundred one", "minus five".
  static std::string cardinalWords(int64_t n);
  // "first", "twenty-second", "one hundredth"; n is never negative.
  static std::string ordinalWord(int64_t n);
  // "nineteen eighty-four", "two thousand five", "nineteen oh five".
  static std::string yearWords(int64_t y);
};

}  // namespace voxlet::tts
