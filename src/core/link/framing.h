// Length-prefixed framing of the link stream and of the video connection.
//
// Both stream formats start every unit with a 4-byte big-endian length of the
// body that follows, at most Framing::maxFrame. A reader owns one decoder for
// the life of its connection and feeds it every chunk in order, however the
// stream was cut. Decoding is linear in the bytes received: whole frames inside
// a chunk are read in place, only a frame that spans chunks is buffered, and the
// buffer is emptied (never shifted) once that frame is complete. A header that
// announces more than maxFrame fails the moment its 4 bytes are there, before
// any of the body is kept, so a decoder never holds more than one frame.
//
// Decoders are values owned by one connection's reader on its serial queue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "src/core/link/bytes.h"

namespace corvel::core {

class FramingError : public std::runtime_error {
 public:
  enum class Kind { tooLarge, malformed };
  explicit FramingError(Kind kind)
      : std::runtime_error(kind == Kind::tooLarge ? "frame too large" : "malformed frame"), kind_(kind) {}
  Kind kind() const { return kind_; }
  bool operator==(const FramingError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

namespace Framing {
// The largest body a link frame or a media packet may announce (64 MiB).
inline constexpr std::uint32_t maxFrame = 67'108'864;
// One link frame around a JSON body; throws FramingError tooLarge past maxFrame.
Bytes frame(std::string_view json);
}  // namespace Framing

// The buffering core shared by the link frame and media packet decoders.
class LengthPrefixedReader {
 public:
  // Bodies shorter than minBody fail with malformed once the header is seen.
  explicit LengthPrefixedReader(std::uint32_t minBody = 0) : minBody_(minBody) {}

  // Lowers (or restores) the largest body accepted, at most Framing::maxFrame:
  // a server reading from a peer it does not know yet takes only small frames.
  void setLimit(std::uint32_t limit) { limit_ = std::min(limit, Framing::maxFrame); }
  std::uint32_t limit() const { return limit_; }

  // Readable bytes kept after the end of a buffered body, so that a tokenizer
  // that reads ahead in blocks may parse it in place.
  static constexpr std::size_t slack = 64;

  // Calls onBody(ByteView body, bool padded) for each body completed by these
  // bytes, in order; padded tells that `slack` readable bytes follow the body.
  // When the header check or onBody throws, the offending header (or frame) is
  // left at the front of the buffer, bodies delivered before it are consumed,
  // nothing after it is kept, and the exception propagates; every later feed
  // fails again.
  template <typename OnBody>
  void feed(ByteView bytes, OnBody&& onBody);

  // The bytes received that do not yet form a whole frame.
  ByteView buffer() const { return buffer_; }

 private:
  std::uint32_t checkedLength(const std::uint8_t* header) const;
  // Room for `needed` bytes and the slack, growing geometrically but never past
  // the frame being read: an announced length costs nothing until its bytes
  // arrive, and a whole frame still ends with its slack.
  void grow(std::size_t needed, std::size_t whole);

  static constexpr std::size_t kKeepCapacity = 1 << 20;

  Bytes buffer_;
  std::uint32_t minBody_;
  std::uint32_t limit_ = Framing::maxFrame;
};

template <typename OnBody>
void LengthPrefixedReader::feed(ByteView in, OnBody&& onBody) {
  std::size_t pos = 0;
  std::size_t keepEnd = 0;  // end of the unit to keep when a check fails
  try {
    while (true) {
      if (buffer_.empty()) {
        const std::size_t left = in.size() - pos;
        if (left < 4) {
          buffer_.insert(buffer_.end(), in.begin() + static_cast<long>(pos), in.end());
          pos = in.size();
          return;
        }
        keepEnd = pos + 4;
        const std::uint32_t length = checkedLength(in.data() + pos);
        if (left - 4 < length) {
          grow(left, 4 + std::size_t{length});
          buffer_.insert(buffer_.end(), in.begin() + static_cast<long>(pos), in.end());
          pos = in.size();
          return;
        }
        keepEnd = pos + 4 + length;
        onBody(in.subspan(pos + 4, length), false);
        pos += 4 + std::size_t{length};
        continue;
      }
      keepEnd = pos;
      if (buffer_.size() < 4) {
        const std::size_t take = std::min<std::size_t>(4 - buffer_.size(), in.size() - pos);
        buffer_.insert(buffer_.end(), in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + take));
        pos += take;
        keepEnd = pos;
        if (buffer_.size() < 4) return;
      }
      const std::size_t whole = 4 + std::size_t{checkedLength(buffer_.data())};
      const std::size_t take = std::min(whole - buffer_.size(), in.size() - pos);
      grow(buffer_.size() + take, whole);
      buffer_.insert(buffer_.end(), in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + take));
      pos += take;
      keepEnd = pos;
      if (buffer_.size() < whole) return;
      onBody(ByteView(buffer_).subspan(4), buffer_.capacity() >= buffer_.size() + slack);
      // Give back the room of a large frame; small ones reuse it.
      if (buffer_.capacity() > kKeepCapacity) {
        Bytes().swap(buffer_);
      } else {
        buffer_.clear();
      }
    }
  } catch (...) {
    // Keep the offending header or frame at the front; nothing after it.
    buffer_.insert(buffer_.end(), in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(keepEnd));
    throw;
  }
}

}  // namespace corvel::core
