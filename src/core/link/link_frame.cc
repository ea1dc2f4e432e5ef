#include "src/core/link/link_frame.h"

namespace corvel::core {

Bytes Framing::encode(const LinkMessage& message) { return frame(linkjson::dump(message.toJson())); }

std::vector<LinkMessage> FrameDecoder::feed(ByteView bytes) {
  std::vector<LinkMessage> out;
  reader_.feed(bytes, [&](ByteView body, bool padded) { out.push_back(LinkMessage::decode(body, padded)); });
  return out;
}

}  // namespace corvel::core
