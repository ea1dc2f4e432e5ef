#include "src/core/link/link_frame.h"

namespace corvel::core {

namespace {

// A file chunk written straight into its frame: the same sorted-key JSON as
// the general writer gives, without building a tree around a megabyte of
// base64 and escaping it character by character.
Bytes frameChunk(const Chunk& c) {
  const std::string head = "{\"bytes\":\"";
  const std::string tail = "\",\"folder\":" + linkjson::dump(Json(c.folder)) + ",\"name\":" + linkjson::dump(Json(c.name)) +
                           ",\"offset\":" + std::to_string(c.offset) + ",\"total\":" + std::to_string(c.total) +
                           ",\"type\":\"chunk\"}";
  const std::size_t encoded = (c.bytes.size() + 2) / 3 * 4;
  const std::size_t body = head.size() + encoded + tail.size();
  if (body > Framing::maxFrame) throw FramingError(FramingError::Kind::tooLarge);
  Bytes out;
  out.reserve(4 + body);
  const auto n = static_cast<std::uint32_t>(body);
  out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  out.insert(out.end(), head.begin(), head.end());
  const std::string b64 = linkjson::base64Encode(c.bytes);
  out.insert(out.end(), b64.begin(), b64.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

Bytes Framing::encode(const LinkMessage& message) {
  if (const auto* chunk = std::get_if<Chunk>(&message.value)) return frameChunk(*chunk);
  return frame(linkjson::dump(message.toJson()));
}

std::vector<LinkMessage> FrameDecoder::feed(ByteView bytes, std::vector<std::size_t>* frameBytes) {
  std::vector<LinkMessage> out;
  reader_.feed(bytes, [&](ByteView body, bool padded) {
    out.push_back(LinkMessage::decode(body, padded));
    if (frameBytes) frameBytes->push_back(4 + body.size());
  });
  return out;
}

}  // namespace corvel::core
