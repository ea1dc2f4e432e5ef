// Three small rule families of inverse normalization: fixed phrases
// (whitelist), spoken punctuation names, and letter codes with a number.
// Pure over constant tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet::itn::itn::en {

namespace whitelist {
// The text with its fixed phrases replaced (whole words only; the first
// occurrence of each), or nothing. A title ("doctor", "misses", "mister",
// "saint") is written short only before a name ("Doctor Smith" -> "Dr.
// Smith", "the doctor" stays), and "misses" only where it is no verb: typed
// with a capital or opening the sentence.
std::optional<std::string> parse(std::string_view text);

// What stands around a span in its sentence.
struct Around {
  std::string_view next;        // the word after the span, "" at the end
  bool opens_sentence = false;  // first word, or after ". ! ?"
};
// The written form of a span that is exactly one phrase, under the same
// conditions as `parse`; nothing for any other span. The sentence driver asks
// this, so a phrase never takes the words around it with it.
std::optional<std::string> parse_phrase(std::string_view span, const Around& around);
}  // namespace whitelist

namespace punctuation {
std::optional<std::string> parse(std::string_view text);
}  // namespace punctuation

namespace word {
// "F sixteen" -> "F16"; "twenty three." -> "23 .".
std::optional<std::string> parse(std::string_view text);
}  // namespace word

}  // namespace voxlet::itn::itn::en
