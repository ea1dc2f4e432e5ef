// Text messages from the realtime service. Decoding never fails; a broadcast or
// reply it yields must survive encoding and decoding again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/core/internet/phoenix_frame.h"
#include "src/core/link/link_json.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const PhoenixFrame frame = PhoenixFrame::decode(ByteView(data, size));
  if (std::holds_alternative<PhoenixFrame::Other>(frame.value) ||
      std::holds_alternative<PhoenixFrame::ChannelClosed>(frame.value)) {
    return 0;
  }
  Bytes encoded;
  try {
    encoded = frame.encoded();
  } catch (const LinkEncodeError&) {
    std::abort();
  }
  if (!(PhoenixFrame::decode(encoded) == frame)) std::abort();
  return 0;
}
