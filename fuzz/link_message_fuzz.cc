// One link message as JSON text (the body of a frame). Reading either fails
// with LinkDecodeError or gives a message that writes and reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/core/link/link_message.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LinkMessage m;
  try {
    m = LinkMessage::decode(ByteView(data, size));
  } catch (const LinkDecodeError&) {
    return 0;
  }
  const std::string text = linkjson::dump(m.toJson());
  if (!(LinkMessage::decode(bytesOf(text)) == m)) std::abort();
  return 0;
}
