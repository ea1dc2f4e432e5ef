// The speech package's typed wrapper of grammar-based normalization (written
// form to spoken form) in seven languages, for the synthesis front ends.
//
// Stateless: each call hands the text to nemo_tn_fst, copies the result and
// releases the library's string; when the library answers NULL the text comes
// back unchanged. Callable from any thread; the first call for a language
// loads its grammars (a one-time cost of some milliseconds).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voxlet {

struct NemoTextNormalizer {
  enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

  // The language codes of the library: "en", "zh", "ja", "fr", "es", "de", "hi".
  static std::string_view rawValue(Language language);
  // Nothing for any other text (the codes are exact: "EN" is not English).
  static std::optional<Language> languageFromRawValue(std::string_view raw);

  static constexpr bool isAvailable = true;

  static std::string normalize(std::string_view text, Language language);
};

}  // namespace voxlet
