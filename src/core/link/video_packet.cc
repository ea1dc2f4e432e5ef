/*
 * Writes a media packet as one contiguous byte string and rebuilds packets from a stream that may
 * be cut anywhere. The reader finds the packet boundaries; the lambda here only unpacks a complete
 * body.
 */
#include "src/core/link/video_packet.h"

namespace corvel::core {

Bytes VideoPacket::encode() const {
  // The 9 counts the pts and flags but not the length field itself. Checking first keeps the cast
  // below from truncating.
  if (sample.size() + 9 > Framing::maxFrame) throw FramingError(FramingError::Kind::tooLarge);
  const auto length = static_cast<std::uint32_t>(sample.size() + 9);
  Bytes out(13);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  const auto p = static_cast<std::uint64_t>(pts);
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(p >> (56 - 8 * i));
  out[12] = static_cast<std::uint8_t>((isAudio ? 2 : 0) + (isKeyframe ? 1 : 0));
  out.insert(out.end(), sample.begin(), sample.end());
  return out;
}

std::vector<VideoPacket> VideoPacketDecoder::feed(ByteView bytes) {
  std::vector<VideoPacket> out;
  // The reader's minimum of 9 is what makes body[0] to body[8] readable here.
  reader_.feed(bytes, [&](ByteView body, bool) {
    std::uint64_t p = 0;
    for (int i = 0; i < 8; ++i) p = (p << 8) | body[static_cast<std::size_t>(i)];
    const std::uint8_t flags = body[8];
    out.push_back(VideoPacket{static_cast<std::int64_t>(p), (flags & 1) != 0, Bytes(body.begin() + 9, body.end()),
                              (flags & 2) != 0});
  });
  return out;
}

}  // namespace corvel::core
