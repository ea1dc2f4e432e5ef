// Any bytes as a SentencePiece model: a parse error or a tokenizer that
// encodes a text with mixed scripts, never a crash.
#include <cstdint>
#include <span>

#include "voxlet/tts/pockettts/sentencepiece_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    voxlet::tts::SentencePieceTokenizer tokenizer(std::span<const uint8_t>(data, size));
    const auto ids = tokenizer.encode("Hello, w\u00F6rld \u2713 e\u0301t\u00E9");
    for (const auto id : ids)
      if (id < 0 || static_cast<size_t>(id) >= tokenizer.pieces().size()) __builtin_trap();
  } catch (const voxlet::tts::SentencePieceProto::ParseFailure&) {
  }
  return 0;
}
