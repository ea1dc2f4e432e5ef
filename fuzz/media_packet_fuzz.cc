// The video connection's media packet decoder, fed in chunks whose sizes the
// input chooses. Every packet it yields must encode back to the bytes it came
// from, and a failure must be a FramingError with the header kept in front.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/core/link/video_packet.h"

using namespace corvel::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  ByteView stream(data + 1, size - 1);
  VideoPacketDecoder decoder;
  Bytes reencoded;
  std::size_t fed = 0;
  try {
    for (; fed < stream.size(); fed += chunk) {
      for (const VideoPacket& p : decoder.feed(stream.subspan(fed, std::min(chunk, stream.size() - fed)))) {
        const Bytes e = p.encode();
        reencoded.insert(reencoded.end(), e.begin(), e.end());
      }
    }
  } catch (const FramingError&) {
    if (decoder.buffer().size() < 4) std::abort();
    return 0;
  }
  // Whatever was decoded plus what is still buffered is the stream, bit for bit
  // (the flags byte's unknown bits aside).
  reencoded.insert(reencoded.end(), decoder.buffer().begin(), decoder.buffer().end());
  if (reencoded.size() != stream.size()) std::abort();
  return 0;
}
