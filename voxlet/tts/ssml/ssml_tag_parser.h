// SSMLTagParser: finds the three SSML elements the synthesis front end knows
// (phoneme, sub and say-as) in a text, and the public results of SSML
// processing.
//
// It is a pattern matcher, not an XML parser: an element is recognised only in
// its one exact shape (name, attributes, plain content, closing tag); anything
// else, a root element, other elements, entities, unclosed or nested markup,
// is not reported and stays in the text as written. It never fails and keeps
// no state; any number of threads may parse at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace voxlet::tts {

struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;  // "ipa" when the attribute is absent
    std::string ph;
    std::string content;
    bool operator==(const Phoneme&) const = default;
  };
  struct Sub {
    std::string alias;
    std::string content;
    bool operator==(const Sub&) const = default;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;
    std::string content;
    bool operator==(const SayAs&) const = default;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  // Byte range [begin, end) of the whole element in the UTF-8 text, from its
  // "<" through the ">" of its closing tag (malformed bytes of the text count
  // as the three bytes of U+FFFD).
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const SSMLParsedTag&) const = default;
};

// One pronunciation fixed by a phoneme element.
struct TtsPhoneticOverride {
  int64_t wordIndex = 0;                 // word of the processed text it applies to
  std::vector<std::string> tokens;       // the phoneme string split at spaces
  std::vector<std::string> scalarTokens; // one string per Unicode scalar of the phoneme string
  std::string raw;                       // the phoneme string as written
  std::string word;                      // the element's content, trimmed
  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending wordIndex
  bool operator==(const SSMLProcessingResult&) const = default;
};

struct SSMLTagParser {
  // Every recognised element, the one that starts last in the text first.
  static std::vector<SSMLParsedTag> parse(std::string_view text);
};

}  // namespace voxlet::tts
