/*
 * Keeps the facts about each language in one constant table and answers the language functions
 * from it. Going from a language to its code, name or token is an index into the table; going from
 * a code to a language is a search. promptSequence puts the language's token between fixed special
 * tokens to form the decoder prompt.
 */
#include "voxlet/asr/cohere/cohere_asr_config.h"

namespace voxlet {
namespace {

struct LanguageRow {
  CohereLanguage language;
  std::string_view raw;
  std::string_view name;
  int token;
};

// Rows must follow the order of the Language enum, since languageRow uses the enum value as the
// index: spanish is 3 and finds the fourth row, "es" with token 169. A new language has to go in
// the same place in both, and the array size must grow with it.
constexpr std::array<LanguageRow, 14> kLanguages{{
    {CohereLanguage::english, "en", "English", 62},
    {CohereLanguage::french, "fr", "French", 69},
    {CohereLanguage::german, "de", "German", 76},
    {CohereLanguage::spanish, "es", "Spanish", 169},
    {CohereLanguage::italian, "it", "Italian", 97},
    {CohereLanguage::portuguese, "pt", "Portuguese", 149},
    {CohereLanguage::dutch, "nl", "Dutch", 60},
    {CohereLanguage::polish, "pl", "Polish", 148},
    {CohereLanguage::greek, "el", "Greek", 77},
    {CohereLanguage::arabic, "ar", "Arabic", 28},
    {CohereLanguage::japanese, "ja", "Japanese", 98},
    {CohereLanguage::chinese, "zh", "Chinese", 50},
    {CohereLanguage::vietnamese, "vi", "Vietnamese", 194},
    {CohereLanguage::korean, "ko", "Korean", 110},
}};

// There is no range check, so the value must be one of the named languages.
const LanguageRow& languageRow(CohereLanguage language) { return kLanguages[static_cast<size_t>(language)]; }

}  // namespace

const std::vector<CohereLanguage>& allCohereLanguages() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers; C++ makes this initialization thread-safe.
  static const std::vector<CohereLanguage> all = [] {
    std::vector<CohereLanguage> v;
    for (const auto& r : kLanguages) v.push_back(r.language);
    return v;
  }();
  return all;
}

std::string_view rawValue(CohereLanguage language) { return languageRow(language).raw; }
std::string_view englishName(CohereLanguage language) { return languageRow(language).name; }
int tokenId(CohereLanguage language) { return languageRow(language).token; }

std::optional<CohereLanguage> cohereLanguageFromRawValue(std::string_view text) {
  for (const auto& r : kLanguages)
    if (r.raw == text) return r.language;
  return std::nullopt;
}

std::array<int64_t, 10> promptSequence(CohereLanguage language) {
  using T = CohereAsrConfig::SpecialTokens;
  const int64_t id = tokenId(language);
  // For French, token 69, this gives 13764, 7, 4, 16, 69, 69, 5, 9, 11, 13. The order is part of
  // the prompt, so entries can't be rearranged.
  return {T::wordBoundary, T::startOfContext, T::startToken, T::emoUndefined, id, id,
          T::pnc,          T::noitn,          T::notimestamp, T::nodiarize};
}

}  // namespace voxlet
