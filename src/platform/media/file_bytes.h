// A media file's bytes by offset, for the packets a container's index
// places: read in large blocks while they are asked for in file order, or
// one packet at a time. Reading a two-hour recording this way costs a few
// large reads rather than one small read (and one allocation) per packet.
//
// The bytes come from the disk itself, past the system's cache, where the
// file system allows it: a read-back then checks what the disk holds, not
// what the cache still remembers of the writes, and gigabytes read once
// cost no copy through the cache nor crowd out what the cache holds. Where
// the disk refuses writes the cache still holds (an ext4 disk turned
// read-only after an error), those pages read as zeros: the disk holds none
// of them, and the next start of the machine will not either.
//
// One owner, one thread; reads the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace corvel::platform {

class FileBytes {
 public:
  // Where the bytes come from: the disk itself where the file system allows
  // it, or through the system's cache (bytes just written, read to be
  // copied, come from memory).
  enum class Through { disk, cache };
  explicit FileBytes(const std::filesystem::path& path, Through through = Through::disk);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // `size` bytes at `pos`, valid until the next call; null when the file
  // does not hold them all (`error` says why when a read failed).
  const std::uint8_t* inOrder(std::int64_t pos, std::size_t size);
  // Tells `onBlock` of every large block inOrder() reads (its place, its
  // bytes); the blocks then begin at multiples of `align`.
  void watch(std::int64_t align, std::function<void(std::int64_t, const std::uint8_t*, std::size_t)> onBlock);
  // The large block read at `pos` (a multiple of the page size), in one
  // read: its bytes, `size` of them, in memory aligned for the disk that
  // the caller may change until the next call; null at the file's end or
  // when the read failed (`error` says why).
  std::uint8_t* block(std::int64_t pos, std::size_t& size);
  // Copies `size` bytes at `pos` into `into`; false when the file does not
  // hold them all.
  bool copy(std::int64_t pos, std::size_t size, std::uint8_t* into);
  // The file's length in bytes; -1 when it cannot be told.
  std::int64_t length() const;

  int error = 0;  // errno of the last read that failed, or of the open
  // Pages the disk itself refused to give (its cache holds writes it never
  // took): read as zeros, as the disk holds none of them.
  std::int64_t refusedPages = 0;

 private:
  struct Block;  // memory aligned for the disk's own reads

  // Reads at `pos` into `into`.
  std::size_t fill(std::int64_t pos, std::uint8_t* into, std::size_t size);
  // fill() past the cache, one page at a time, after a read the disk refused.
  std::size_t pageByPage(std::int64_t pos, std::uint8_t* into, std::size_t size);
  // Reads `size` bytes at `pos` into `block`, from the aligned place at or
  // before it, and at least `ahead` bytes; where they begin in it, or none.
  const std::uint8_t* readInto(Block& block, std::int64_t& blockPos, std::size_t& length, std::int64_t pos,
                               std::size_t size, std::size_t ahead, std::int64_t align);

  int fd_;
  bool direct_ = false;
  std::unique_ptr<Block> block_;
  std::unique_ptr<Block> scratch_;  // for single packets
  std::int64_t blockPos_ = 0;
  std::size_t length_ = 0;
  std::int64_t align_ = 1;
  std::function<void(std::int64_t, const std::uint8_t*, std::size_t)> onBlock_;
};

}  // namespace corvel::platform
