// The media packet of the video connection: the host writes live video frames
// and live sound packets to a same-network viewer in these, interleaved in the
// order they are made. Header: 4-byte big-endian length (9 + sample), 8-byte
// big-endian pts, one flags byte (bit 0 key frame, bit 1 audio).
#pragma once

#include <cstdint>
#include <vector>

#include "src/core/link/bytes.h"
#include "src/core/link/framing.h"

namespace corvel::core {

struct VideoPacket {
  // Microseconds on the host's uptime clock.
  std::int64_t pts = 0;
  bool isKeyframe = false;
  Bytes sample;
  bool isAudio = false;

  bool operator==(const VideoPacket&) const = default;

  // The whole media packet; throws FramingError tooLarge past Framing::maxFrame.
  Bytes encode() const;
};

// Reads media packets from the video connection (see LengthPrefixedReader).
// Throws FramingError: tooLarge past maxFrame, malformed for a body under 9 bytes.
class VideoPacketDecoder {
 public:
  std::vector<VideoPacket> feed(ByteView bytes);
  ByteView buffer() const { return reader_.buffer(); }

 private:
  LengthPrefixedReader reader_{9};
};

}  // namespace corvel::core
