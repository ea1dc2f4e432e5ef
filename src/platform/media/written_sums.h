// What a writer handed to its file, by place: the CRC-32C of each block of
// `kBlock` bytes as the bytes left the writer for the disk. Once the file is
// written, a read of it tells where the disk no longer holds those bytes
// (changed, zeroed, cut away): the sums a finished file carries are then
// never taken from bytes the disk had already spoiled.
//
// Bytes written again over earlier ones (a muxer patching a box's size
// after a seek) leave their blocks unvouched: those are not compared.
//
// A plain value with one owner (a file's writer); no thread of its own.
// `differences` reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvel::platform {

class FileBytes;

class WrittenSums {
 public:
  static constexpr std::int64_t kBlock = 64 << 10;

  // `size` bytes handed to the file at `at`.
  void write(std::int64_t at, const void* data, std::size_t size);
  // The file was cut back to `length` bytes.
  void cut(std::int64_t length);
  // Where the file ends as written.
  std::int64_t length() const { return end_; }

  using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;

  // The sums as bytes, kept beside the file so that a later program can
  // still vouch for it, and back: none for bytes that bytes() did not
  // make (cut short, changed, of another block size).
  std::string bytes() const;
  static std::optional<WrittenSums> fromBytes(std::string_view bytes);

  // The stretches of the file at `path`, [from, to) in bytes, whose bytes
  // are not the ones written: changed, missing, or more than were written.
  // The whole file when it cannot be read.
  Stretches differences(const std::filesystem::path& path) const;
  // The stretches, [from, to) in bytes, that no sum vouches for (written
  // twice, never written, or a block the file was cut back into): a reader
  // must look at their bytes some other way.
  Stretches unvouched() const;

  // The same comparison made on bytes read for another purpose (a copy of
  // the file): what take() is given is compared as it comes, and finish()
  // reads only the blocks nothing gave it.
  class Comparison {
   public:
    explicit Comparison(const WrittenSums& sums) : sums_(sums), seen_(sums.sums_.size(), false) {}
    // `size` bytes of the file at `pos`.
    void take(std::int64_t pos, const void* data, std::size_t size);
    Stretches finish(const std::filesystem::path& path);
    // The same, reading the blocks nothing gave from `bytes`, a reader the
    // caller opened on the file: a file whose name was removed while it was
    // being copied (its folder deleted at Stop) is still compared with what
    // was written, not told different as a whole.
    Stretches finish(FileBytes& bytes);

   private:
    const WrittenSums& sums_;
    std::vector<bool> seen_;
    Stretches out_;
  };

 private:
  void unvouch(std::int64_t from, std::int64_t to);

  std::vector<std::uint32_t> sums_;  // one per block, the last one partial
  std::vector<bool> unvouched_;
  std::int64_t end_ = 0;
};

// A recording file its writer could not rewrite in its final form (no room
// on the disk for the copy, a failing disk), kept as written while
// recording: why, as errno, and what the writer handed the disk for it,
// which vouches for it when it is read back instead of decoding all of it.
// About 4 bytes for every 64 KiB of the file (some 330 KB for a two-hour
// movie at 6 Mbit/s). Made once and then only read, from any thread.
struct KeptAsWritten {
  int error = 0;
  WrittenSums sums;
};

}  // namespace corvel::platform
