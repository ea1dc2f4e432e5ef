// Any bytes as the multilingual Chatterbox tokenizer file: a clear error, or a
// tokenizer whose ids for a few texts all come from its own tables.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const auto t = voxlet::tts::ChatterboxTokenizer::fromJson(bytes);
    try {
      t.validate(1 << 20);
    } catch (const voxlet::tts::ChatterboxError&) {
      return 0;
    }
    for (const char* text : {"Hello there, world...", "é ß [SPACE] [en]", ""}) {
      for (const int id : t.encode(voxlet::tts::ChatterboxTokenizer::puncNorm(text), "en")) {
        if (id < 0 || id >= (1 << 20)) __builtin_trap();
      }
    }
  } catch (const voxlet::tts::ChatterboxError&) {
  } catch (const nlohmann::json::exception&) {
  } catch (const std::filesystem::filesystem_error&) {
  }
  return 0;
}
