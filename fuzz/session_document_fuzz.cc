// session.json reaches us from other machines (viewers download sessions,
// past sessions are streamed from disk): whatever the bytes, decoding either
// fails with an error or gives a document that writes and reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/core/session/session_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvel::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  SessionData decoded;
  try {
    decoded = decodeSessionDocument(text);
  } catch (const corvel::base::JsonError&) {
    return 0;
  }
  const SessionData again = decodeSessionDocument(encodeSessionDocument(decoded));
  if (!(again == decoded)) __builtin_trap();
  return 0;
}
