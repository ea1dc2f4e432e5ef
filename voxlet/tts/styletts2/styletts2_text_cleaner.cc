/*
 * Turns a phoneme string into model token ids by looking up one user-perceived character at a
 * time. The symbol list gives each entry its id by position, the lookup map is built from that
 * list with NFC keys, and encoding reads the map. Both tables are function-local statics, so the
 * first use builds them once, even when several threads arrive together.
 */
#include "voxlet/tts/styletts2/styletts2_text_cleaner.h"

#include <unicode/normalizer2.h>

#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts {
namespace {

icu::UnicodeString nfc(const icu::UnicodeString& s) {
  // Falls back to the unchanged input when ICU reports a failure, so callers have no error to
  // handle.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = normalizer->normalize(s, status);
  return U_SUCCESS(status) ? out : s;
}

}  // namespace

const std::vector<std::string>& StyleTTS2TextCleaner::symbols() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out = {std::string(padSymbol)};
    const char* punctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Order fixes the ids: the pad is 0, punctuation 1 to 16, letters 17 to 68 and this group 69
    // to 176. Near its end, the apostrophe followed by U+0329 forms one symbol, distinct from the
    // plain apostrophe after it.
    const char* ipa =
        "\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B"
        "\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A\u029D\u026D"
        "\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8\u0153\u0276\u0298"
        "\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C\u0263\u0264"
        "\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
        "\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";
    for (const char* group : {punctuation, letters, ipa}) {
      const icu::UnicodeString u = toUnicode(group);
      for (const auto& [start, end] : graphemeRanges(u)) out.push_back(toUtf8(icu::UnicodeString(u, start, end - start)));
    }
    return out;
  }();
  return table;
}

const std::unordered_map<std::string, int32_t>& StyleTTS2TextCleaner::dictionary() {
  static const std::unordered_map<std::string, int32_t> map = [] {
    std::unordered_map<std::string, int32_t> m;
    const auto& table = symbols();
    for (size_t i = 0; i < table.size(); ++i) m[toUtf8(nfc(toUnicode(table[i])))] = static_cast<int32_t>(i);
    return m;
  }();
  return map;
}

std::vector<int32_t> StyleTTS2TextCleaner::encode(std::string_view text, bool prependPad) {
  const auto& map = dictionary();
  const icu::UnicodeString u = toUnicode(text);
  const auto graphemes = graphemeRanges(u);
  std::vector<int32_t> ids;
  ids.reserve(graphemes.size() + 1);
  if (prependPad) ids.push_back(0);
  for (const auto& [start, end] : graphemes) {
    const icu::UnicodeString character(u, start, end - start);
    // Keys are NFC, so a direct hit needs no normalization and only a miss pays for it. With the
    // pad, "A a" gives 0, 17, 16, 43.
    auto it = map.find(toUtf8(character));
    if (it == map.end()) it = map.find(toUtf8(nfc(character)));
    if (it != map.end()) ids.push_back(it->second);
  }
  return ids;
}

}  // namespace voxlet::tts
