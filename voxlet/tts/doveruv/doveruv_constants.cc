/*
 * Turns a phoneme string into the token ids fed to the Doveruv models, and maps the two model
 * sizes to their names and latent channel counts. One symbol table, built on first use, defines
 * the ids: a symbol's position is its id, and the lookup map is derived from it. Callers run
 * sequence() on the text, then intersperse() on its result.
 */
#include "voxlet/tts/doveruv/doveruv_constants.h"

#include <unicode/utf8.h>

#include <unordered_map>

namespace voxlet::tts {

const std::vector<DoveruvVariant>& allDoveruvVariants() {
  static const std::vector<DoveruvVariant> all{DoveruvVariant::micro, DoveruvVariant::nano};
  return all;
}

std::string_view rawValue(DoveruvVariant variant) { return variant == DoveruvVariant::nano ? "nano" : "micro"; }

// The match is exact and case-sensitive, so "Micro" gives nullopt.
std::optional<DoveruvVariant> doveruvVariantFromRawValue(std::string_view text) {
  if (text == "micro") return DoveruvVariant::micro;
  if (text == "nano") return DoveruvVariant::nano;
  return std::nullopt;
}

int DoveruvConstants::interChannels(DoveruvVariant variant) { return variant == DoveruvVariant::nano ? 128 : 192; }

namespace {

// Order matters here, because a position becomes a token id and an inserted symbol shifts the ids
// after it. The underscore is 0, punctuation takes 1 to 16 with the space last, capitals 17 to 42,
// small letters 43 to 68, and the phonetic symbols run from 69 to 177.
std::vector<char32_t> buildSymbols() {
  std::u32string s = U"_";
  s += U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
  s += U"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  s += U"abcdefghijklmnopqrstuvwxyz";
  s += U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7"
       U"\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A\u025B\u025C\u025D"
       U"\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127"
       U"\u0265\u029C\u0268\u026A\u029D\u026D\u026C\u026B\u026E\u029F"
       U"\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278"
       U"\u03B8\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281"
       U"\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B\u2C71\u028C"
       U"\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294"
       U"\u02A1\u0295\u02A2\u01C0\u01C1\u01C2\u01C3\u02C8\u02CC\u02D0"
       U"\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE"
       U"\u2193\u2191\u2192\u2197\u2198'\u0329'\u1D7B";
  return std::vector<char32_t>(s.begin(), s.end());
}

// A later position replaces an earlier one: the apostrophe maps to 176.
const std::unordered_map<char32_t, int32_t>& symbolIds() {
  static const std::unordered_map<char32_t, int32_t> ids = [] {
    std::unordered_map<char32_t, int32_t> m;
    const auto& list = DoveruvSymbols::symbols();
    for (size_t i = 0; i < list.size(); ++i) m[list[i]] = static_cast<int32_t>(i);
    return m;
  }();
  return ids;
}

}  // namespace

const std::vector<char32_t>& DoveruvSymbols::symbols() {
  static const std::vector<char32_t> list = buildSymbols();
  return list;
}

std::vector<int32_t> DoveruvSymbols::sequence(std::string_view text) {
  const auto& ids = symbolIds();
  std::vector<int32_t> out;
  // A scalar takes at least one byte, so the byte count is an upper bound on the ids.
  out.reserve(text.size());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT has already advanced i and gives a negative value for ill-formed UTF-8, so bad bytes
    // are dropped and the loop still ends.
    if (c < 0) continue;
    auto it = ids.find(static_cast<char32_t>(c));
    if (it != ids.end()) out.push_back(it->second);
  }
  return out;
}

std::vector<int32_t> DoveruvSymbols::intersperse(const std::vector<int32_t>& ids) {
  // Two ids give five tokens and none gives one; synthesizeIpa relies on that to recognise a chunk
  // without known symbols.
  std::vector<int32_t> out(ids.size() * 2 + 1, 0);
  for (size_t i = 0; i < ids.size(); ++i) out[2 * i + 1] = ids[i];
  return out;
}

}  // namespace voxlet::tts
