// The per-step token rules of the Cohere decoder loop and the ids-to-text
// conversion with byte-fallback pieces joined into UTF-8.
#include <algorithm>
#include <cstring>
#include <set>

#include "voxlet/asr/cohere/cohere_pipeline.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/asr/shared/piece_text.h"

namespace voxlet {

namespace {

// The sign is tested first, because a negative id cast to unsigned would become a huge number.
bool validIndex(int64_t id, size_t count) { return id >= 0 && static_cast<uint64_t>(id) < count; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes as UTF-8 text, each maximal ill-formed subsequence
// replaced by U+FFFD (the replacement practice Unicode recommends).
void appendDecodedUtf8(std::string& text, const std::vector<uint8_t>& bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = bytes[i];
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      // The narrower second-byte ranges shut out overlong forms after E0 and F0, surrogates after
      // ED, and values above U+10FFFF after F4.
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      text.append(replacement);
      ++i;
      continue;
    }
    size_t k = 1;
    // k ends as the number of bytes that fit together. For E2 82 41 it stops at 2, so one
    // replacement character stands for E2 82 and 41 is then read afresh as "A". As k starts at 1,
    // the outer loop moves on even after a lone lead byte.
    for (; k < length && i + k < bytes.size(); ++k) {
      const uint8_t c = bytes[i + k];
      const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
      if (c < lo || c > hi) break;
    }
    if (k == length) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
    } else {
      text.append(replacement);
    }
    i += k;
  }
}

}  // namespace

std::vector<float> CoherePipeline::copyLogitsFloat32(const ml::MLMultiArray& logits) { return readAllFloats(logits); }

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& logits, const std::vector<int64_t>& history,
                                            float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // A set, so an id that occurs several times is penalized once.
  std::set<int64_t> seen;
  for (int64_t id : history)
    if (validIndex(id, logits.size())) seen.insert(id);
  for (int64_t id : seen) {
    float& score = logits[static_cast<size_t>(id)];
    // Dividing a negative score would raise it. With a penalty of 2, a score of 3 becomes 1.5 and
    // -3 becomes -6, so both drop.
    score = score >= 0 ? score / penalty : score * penalty;
  }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& logits, const std::vector<int64_t>& history, int n) {
  const int64_t length = static_cast<int64_t>(history.size());
  // With fewer than n - 1 tokens there is no key to look up.
  if (n < 1 || length < n - 1) return;
  std::set<int64_t> banned;
  if (n == 1) {
    banned.insert(history.begin(), history.end());
  } else {
    // The last n - 1 tokens are the key, and whatever followed them earlier is banned. For n = 3
    // and history 5 6 7 5 6 the key is 5 6, found at 0, so 7 is banned. The bound on i leaves out
    // the key's own place at the end, which has no follower.
    const int64_t keyLength = n - 1;
    const auto key = history.end() - keyLength;
    for (int64_t i = 0; i + n <= length; ++i)
      if (std::equal(history.begin() + i, history.begin() + i + keyLength, key))
        banned.insert(history[static_cast<size_t>(i + keyLength)]);
  }
  for (int64_t id : banned)
    if (validIndex(id, logits.size())) logits[static_cast<size_t>(id)] = bannedScore;
}

std::optional<uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
  // The length check comes first so that the fixed indexes below exist. "<0xE2>" gives 14 × 16 + 2
  // = 226.
  if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece[5] != '>') return std::nullopt;
  const int high = hexDigit(piece[3]), low = hexDigit(piece[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(const std::vector<int64_t>& ids, const Vocabulary& vocabulary) {
  if (ids.empty()) return "";
  std::string text;
  std::vector<uint8_t> bytes;
  // Pending bytes must be written before the next ordinary piece to keep the order, and together,
  // since one character may span several byte pieces.
  auto flush = [&] {
    appendDecodedUtf8(text, bytes);
    bytes.clear();
  };
  for (int64_t id : ids) {
    // The upper bound keeps the cast to int from changing the id. Skipped ids do not flush, so
    // bytes on either side of one still join into a character.
    if (id < CohereAsrConfig::SpecialTokens::pnc || id > INT32_MAX) continue;
    auto it = vocabulary.find(static_cast<int>(id));
    if (it == vocabulary.end() || it->second.empty()) continue;
    const std::string& piece = it->second;
    if (piece.rfind("<|", 0) == 0) continue;
    if (auto byte = parseByteFallback(piece)) {
      bytes.push_back(*byte);
      continue;
    }
    flush();
    text += piece;
  }
  // Writes bytes that ended the sequence with no piece after them.
  flush();
  return TokenText::trimSpaces(TokenText::replaceWordMarks(text));
}

}  // namespace voxlet
