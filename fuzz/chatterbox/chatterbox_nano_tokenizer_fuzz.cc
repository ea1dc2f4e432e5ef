// Any bytes as Chatterbox Nano's three tokenizer files (cut at the first two
// NUL bytes into vocab.json, merges.txt and added_tokens.json): a clear error,
// or a tokenizer whose ids for a few texts all come from its own tables.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view parts[3];
  for (int i = 0; i < 2; ++i) {
    const auto cut = rest.find('\0');
    parts[i] = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  parts[2] = rest;
  try {
    const auto t = voxlet::tts::ChatterboxNanoTokenizer::fromContents(parts[0], parts[1], parts[2]);
    try {
      t.validate(1 << 20);
    } catch (const voxlet::tts::ChatterboxError&) {
      return 0;
    }
    for (const char* text : {"Hello there, world...", "it's 12 o'clock\r\n", "<|endoftext|>"}) {
      for (const int id : t.encode(voxlet::tts::ChatterboxNanoTokenizer::puncNorm(text))) {
        if (id < 0 || id >= (1 << 20)) __builtin_trap();
      }
    }
  } catch (const voxlet::tts::ChatterboxError&) {
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
