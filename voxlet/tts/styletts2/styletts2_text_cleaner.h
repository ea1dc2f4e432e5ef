// StyleTTS2TextCleaner: the StyleTTS2 symbol table (177 symbols, each one
// user-perceived character, its position its id) and the encoding of a
// phoneme string into the token ids the models take. Characters compare by
// canonical equivalence ("c" + combining cedilla finds "ç"); characters not
// in the table are skipped. Immutable tables built once; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace voxlet::tts {

struct StyleTTS2TextCleaner {
  static constexpr std::string_view padSymbol = "$";
  // The symbols in id order.
  static const std::vector<std::string>& symbols();
  // Symbol (NFC) to id.
  static const std::unordered_map<std::string, int32_t>& dictionary();
  static int vocabularySize() { return static_cast<int>(symbols().size()); }

  // One id per known character, after a leading 0 when `prependPad`.
  static std::vector<int32_t> encode(std::string_view text, bool prependPad);
};

}  // namespace voxlet::tts
