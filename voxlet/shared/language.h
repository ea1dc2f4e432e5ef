// The languages a multilingual recognizer can be steered to, with the writing
// system of each.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace voxlet {

enum class Script { latin, cyrillic, greek };

enum class Language {
  english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish, finnish, hungarian,
  estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian, croatian, bosnian, russian, ukrainian,
  belarusian, bulgarian, serbian, greek,
};

// Every language, in declaration order.
const std::array<Language, 28>& allLanguages();
// The ISO 639-1 code ("en", "sr", …).
std::string_view rawValue(Language language);
// Exactly the 28 codes, case-sensitive.
std::optional<Language> languageFromRawValue(std::string_view code);
Script script(Language language);

}  // namespace voxlet
