// A reply of the Claude messages API as it may arrive: any status, any
// bytes. Reading it either fails with a LookupError or gives an answer that
// fills a citation; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/app/notes/claude_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int status = data[0] < 200 ? 200 : 200 + data[0] % 400;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    auto reading = corvel::app::ClaudeLookup::readReply(status, body);
    if (!reading.paused) {
      corvel::core::Citation citation;
      citation.apply(reading.answer);
    }
  } catch (const corvel::app::LookupError&) {
  }
  return 0;
}
