// EnglishTextNormalizer: rewrites written English (numbers, years, decades,
// ordinals, decimals, clock times) as spoken words before phonemization.
//
// normalizeForFrontend asks the text normalization library's English grammars
// first and applies the seven pattern rules only when the grammars give
// nothing or leave the text unchanged; a long text is handled sentence by
// sentence. A rule that cannot spell its match
// leaves the match as written, so nothing is dropped. Stateless apart from
// patterns compiled once; never fails; any thread.
//
// EnglishInitialisms holds the words the English phonemizers read letter by
// letter.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace voxlet::tts {

struct EnglishTextNormalizer {
  static std::string normalizeForFrontend(std::string_view text);
  // The seven pattern rules alone.
  static std::string normalize(std::string_view text);
};

struct EnglishInitialisms {
  // Exactly "AI" and "US", compared with their case.
  static const std::unordered_set<std::string>& letterNameOverrides();
};

}  // namespace voxlet::tts
