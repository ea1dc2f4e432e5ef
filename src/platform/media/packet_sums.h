// Sums of a media file's packets, carried in the file itself, so that a
// read-back can tell whether the bytes of every packet are the ones that
// were written without decoding them all.
//
// A writer that finishes a recording (the rewrite of a fragmented file into
// the ordinary form) adds each packet of a stream, in file order, and stores
// the text form under the file's metadata key `key(stream)`; a reader adds
// the packets it reads the same way and compares chunk by chunk. A chunk is
// `kChunk` consecutive packets; its sum is the CRC-32C (Castagnoli) of their
// bytes one after another. One sum per chunk keeps the text small (about
// 8 bytes per 5 s of sound) while a mismatch still points at a stretch of a
// few seconds.
//
// A plain value; no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::platform {

// CRC-32C of `size` bytes, continuing from `crc` (0 to begin).
std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size);

class PacketSums {
 public:
  static constexpr std::int64_t kChunk = 256;

  // The metadata key of a stream's sums.
  static std::string key(int stream);

  // Adds the next packet of the stream.
  void add(const void* data, std::size_t size);
  // Adds the next packet in parts, as its bytes come: each part in order,
  // then its end.
  void addPart(const void* data, std::size_t size);
  void endPacket();
  std::int64_t packets() const { return packets_; }
  // The sums of the chunks so far; the last one may be partial.
  std::vector<std::uint32_t> chunks() const;
  // The `packet`th packet's bytes are not the ones its writer wrote (the
  // disk changed them before they were read here): its chunk is stored
  // with a sum those bytes cannot have, so every read-back finds it.
  void spoil(std::int64_t packet);

  // "crc32c 256 <packets> <one 8-digit hex sum per chunk>".
  std::string text() const;

  struct Stored {
    std::int64_t packets = 0;
    std::vector<std::uint32_t> chunks;
  };
  // The stored form; none when the text is not one (a file written
  // elsewhere, or damaged metadata).
  static std::optional<Stored> parse(std::string_view text);

 private:
  std::vector<std::uint32_t> whole_;  // chunks already full
  std::vector<std::int64_t> spoiled_;  // chunks
  std::uint32_t current_ = 0;
  std::int64_t packets_ = 0;
};

}  // namespace corvel::platform
