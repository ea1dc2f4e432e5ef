/*
 * Answers questions about a language from one constant table. The rows follow the enum's
 * declaration order, so rawValue and script use the enum's number as a row index, while
 * languageFromRawValue searches the rows by text. allLanguages copies the language column in that
 * same order.
 */
#include "voxlet/shared/language.h"

namespace voxlet {
namespace {

struct Entry {
  Language language;
  std::string_view code;
  Script script;
};

// Row i must describe the enumerator whose value is i: Language::spanish is 1, so kTable[1] holds
// "es". A language added to the enum without a row at the same position would shift the codes and
// scripts of those after it.
constexpr Entry kTable[] = {
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
};

}  // namespace

const std::array<Language, 28>& allLanguages() {
  static const std::array<Language, 28> all = [] {
    std::array<Language, 28> a{};
    // The bound is the array's size, not the table's, so the table needs at least 28 rows.
    for (size_t i = 0; i < a.size(); ++i) a[i] = kTable[i].language;
    return a;
  }();
  return all;
}

std::string_view rawValue(Language language) { return kTable[static_cast<size_t>(language)].code; }

std::optional<Language> languageFromRawValue(std::string_view code) {
  for (const auto& e : kTable)
    if (e.code == code) return e.language;
  return std::nullopt;
}

Script script(Language language) { return kTable[static_cast<size_t>(language)].script; }

}  // namespace voxlet
