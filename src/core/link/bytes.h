// Byte strings as the link, the media packets and the pairing crypto carry them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvel::core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for hashing and length-value encoding.
inline ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace corvel::core
