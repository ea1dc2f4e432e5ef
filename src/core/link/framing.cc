/*
 * Writes and checks the 4-byte length that precedes a JSON body, and sizes the reader's buffer.
 */
#include "src/core/link/framing.h"

namespace corvel::core {

Bytes Framing::frame(std::string_view json) {
  if (json.size() > maxFrame) throw FramingError(FramingError::Kind::tooLarge);
  const auto n = static_cast<std::uint32_t>(json.size());
  Bytes out;
  out.reserve(4 + json.size());
  // High byte first: a body of 300 bytes gets the prefix 00 00 01 2C.
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

std::uint32_t LengthPrefixedReader::checkedLength(const std::uint8_t* h) const {
  const std::uint32_t length = (std::uint32_t{h[0]} << 24) | (std::uint32_t{h[1]} << 16) |
                               (std::uint32_t{h[2]} << 8) | std::uint32_t{h[3]};
  // Both bounds are inclusive: a length equal to limit_ or to minBody_ passes.
  if (length > limit_) throw FramingError(FramingError::Kind::tooLarge);
  if (length < minBody_) throw FramingError(FramingError::Kind::malformed);
  return length;
}

void LengthPrefixedReader::grow(std::size_t needed, std::size_t whole) {
  if (buffer_.capacity() >= needed + slack) return;
  // Doubles the capacity so that repeated growth reallocates seldom, but never asks for more than
  // whole + slack.
  buffer_.reserve(std::min(whole + slack, std::max(needed + slack, 2 * buffer_.capacity())));
}

}  // namespace corvel::core
