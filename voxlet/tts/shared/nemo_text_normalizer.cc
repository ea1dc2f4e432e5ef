/*
 * Translates between the language enum and the grammar library's codes through one table, and
 * passes text to the library under the chosen code. The library's string is copied and then
 * released, so callers never hold its memory.
 */
#include "voxlet/tts/shared/nemo_text_normalizer.h"

#include <array>
#include <utility>

#include "voxlet/itn/nemo_normalization.h"

namespace voxlet {

namespace {

constexpr std::array<std::pair<NemoTextNormalizer::Language, std::string_view>, 7> kCodes = {{
    {NemoTextNormalizer::Language::english, "en"},
    {NemoTextNormalizer::Language::mandarin, "zh"},
    {NemoTextNormalizer::Language::japanese, "ja"},
    {NemoTextNormalizer::Language::french, "fr"},
    {NemoTextNormalizer::Language::spanish, "es"},
    {NemoTextNormalizer::Language::german, "de"},
    {NemoTextNormalizer::Language::hindi, "hi"},
}};

}  // namespace

std::string_view NemoTextNormalizer::rawValue(Language language) {
  for (const auto& [l, code] : kCodes) {
    if (l == language) return code;
  }
  // Reached only by a value that is none of the seven enumerators, such as one made by a cast.
  return "en";
}

std::optional<NemoTextNormalizer::Language> NemoTextNormalizer::languageFromRawValue(std::string_view raw) {
  for (const auto& [l, code] : kCodes) {
    if (code == raw) return l;
  }
  return std::nullopt;
}

std::string NemoTextNormalizer::normalize(std::string_view text, Language language) {
  // The library reads up to the first NUL, as any C caller would hand it.
  const std::string c_text(text);
  const std::string code(rawValue(language));
  char* r = nemo_tn_fst(c_text.c_str(), code.c_str());
  // The fallback returns the whole input, including anything after a NUL, while a successful call
  // covers only the part before it.
  if (r == nullptr) return std::string(text);
  std::string out(r);
  nemo_free_string(r);
  return out;
}

}  // namespace voxlet
