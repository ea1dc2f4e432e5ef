// The session connection's frame decoder, fed in chunks whose sizes the input
// chooses. A feed either yields link messages or fails with FramingError or
// LinkDecodeError, and every message it yields must frame and decode again to
// an equal message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/core/link/link_frame.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] % 97;
  ByteView stream(data + 1, size - 1);
  FrameDecoder decoder;
  for (std::size_t fed = 0; fed < stream.size(); fed += chunk) {
    std::vector<LinkMessage> messages;
    try {
      messages = decoder.feed(stream.subspan(fed, std::min(chunk, stream.size() - fed)));
    } catch (const FramingError&) {
      return 0;
    } catch (const LinkDecodeError&) {
      return 0;
    }
    for (const LinkMessage& m : messages) {
      FrameDecoder again;
      const auto back = again.feed(Framing::encode(m));
      if (back.size() != 1 || !(back[0] == m)) std::abort();
    }
  }
  return 0;
}
