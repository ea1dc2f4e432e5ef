/*
 * Decodes two binary files into hash maps of readings, checking each length against the remaining
 * bytes before using it. Both parsers walk the records with an offset and hand the list of
 * readings to readReadings, which moves the offset past what it consumed. The resulting strings
 * are copies, so the file bytes can go once parsing ends.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_pinyin_dict.h"

#include <algorithm>

#include "voxlet/shared/string_utils.h"
#include "voxlet/tts/kokoro/frontend/asset_bytes.h"
#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/shared/tts_text.h"

namespace voxlet::tts::kokoro {

namespace {

// The cast stops a byte of 0x80 or more from being sign-extended where char is signed, which would
// spoil the shifts and lengths.
uint8_t byteAt(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

// Reads n readings from c onwards, naming failures under `what`.
std::vector<std::string> readReadings(std::string_view b, size_t& c, int n, const std::string& what) {
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) {
    if (c >= b.size()) throw MandarinPinyinDict::LoadError::truncated(what + " pinyin");
    size_t length = byteAt(b, c);
    // Each reading is one length byte and then that many bytes of UTF-8; length 0 is valid and
    // gives an empty reading.
    if (c + 1 + length > b.size()) throw MandarinPinyinDict::LoadError::truncated(what + " pinyin payload");
    std::string_view text = b.substr(c + 1, length);
    if (!StringUtils::isValidUtf8(text)) throw MandarinPinyinDict::LoadError::truncated(what + " pinyin utf8");
    out.emplace_back(text);
    c += 1 + length;
  }
  return out;
}

}  // namespace

// The loop reads the member, as the parameter has been moved from. Length is counted in
// characters, so 银行家 gives 3, not 9 bytes.
MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
  for (const auto& [phrase, readings] : phrases_)
    maxPhraseCharCount_ = std::max(maxPhraseCharCount_, static_cast<int>(text::characterCount(phrase)));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view b) {
  Singles out;
  size_t p = 0;
  while (p < b.size()) {
    // The fixed part of a record is a 4-byte code point and a 1-byte count of readings.
    if (b.size() < p + 5) throw LoadError::truncated("singles");
    uint32_t cp = static_cast<uint32_t>(byteAt(b, p)) | (static_cast<uint32_t>(byteAt(b, p + 1)) << 8) |
                  (static_cast<uint32_t>(byteAt(b, p + 2)) << 16) | (static_cast<uint32_t>(byteAt(b, p + 3)) << 24);
    int n = byteAt(b, p + 4);
    size_t c = p + 5;
    out[cp] = readReadings(b, c, n, "singles");
    p = c;
  }
  return out;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view b) {
  Phrases out;
  size_t p = 0;
  while (p < b.size()) {
    if (b.size() < p + 3) throw LoadError::truncated("phrases");
    size_t length = static_cast<size_t>(byteAt(b, p)) | (static_cast<size_t>(byteAt(b, p + 1)) << 8);
    // The 3 covers the 2-byte length and the count byte behind the phrase, so one check makes both
    // readable. For 行, 3 bytes long, the count is at p + 5 and the readings start at p + 6.
    size_t c = p + 3 + length;
    if (b.size() < c) throw LoadError::truncated("phrases payload");
    std::string_view phrase = b.substr(p + 2, length);
    if (!StringUtils::isValidUtf8(phrase)) throw LoadError::truncated("phrases utf8");
    int n = byteAt(b, p + 2 + length);
    out[std::string(phrase)] = readReadings(b, c, n, "phrases");
    p = c;
  }
  return out;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
  auto singles = parseSingles(readWholeFile(singlesURL));
  auto phrases = parsePhrases(readWholeFile(phrasesURL));
  return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

}  // namespace voxlet::tts::kokoro
