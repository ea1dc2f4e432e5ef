#include "src/platform/media/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvel::platform {
namespace {

constexpr std::size_t kBlock = 4u << 20;
// What the disk's own reads need: places, sizes and memory in whole pages.
constexpr std::size_t kAlign = 4096;

std::size_t roundUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

struct FileBytes::Block {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  ~Block() { std::free(data); }
  bool reserve(std::size_t n) {
    if (n <= size) return true;
    std::free(data);
    data = static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, roundUp(n)));
    size = data ? roundUp(n) : 0;
    return data != nullptr;
  }
};

FileBytes::FileBytes(const std::filesystem::path& path, Through through)
    : fd_(through == Through::disk ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT) : -1),
      block_(std::make_unique<Block>()),
      scratch_(std::make_unique<Block>()) {
  direct_ = fd_ >= 0;
  // A file system that reads only through its cache.
  if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) error = errno;
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) ::close(fd_);
}

const std::uint8_t* FileBytes::readInto(Block& block, std::int64_t& blockPos, std::size_t& length, std::int64_t pos,
                                        std::size_t size, std::size_t ahead, std::int64_t align) {
  if (pos < 0) return nullptr;
  if (direct_) align = std::max(align, static_cast<std::int64_t>(kAlign));
  const std::int64_t from = pos / align * align;
  const auto lead = static_cast<std::size_t>(pos - from);
  const std::size_t want = std::max(ahead, roundUp(lead + size));
  if (!block.reserve(want)) {
    error = ENOMEM;
    length = 0;
    return nullptr;
  }
  blockPos = from;
  length = fill(from, block.data, want);
  return length >= lead + size ? block.data + lead : nullptr;
}

const std::uint8_t* FileBytes::inOrder(std::int64_t pos, std::size_t size) {
  const auto end = pos + static_cast<std::int64_t>(size);
  if (pos >= blockPos_ && end <= blockPos_ + static_cast<std::int64_t>(length_)) return block_->data + (pos - blockPos_);
  const auto* data = readInto(*block_, blockPos_, length_, pos, size, kBlock, align_);
  if (onBlock_ && length_ > 0) onBlock_(blockPos_, block_->data, length_);
  return data;
}

std::uint8_t* FileBytes::block(std::int64_t pos, std::size_t& size) {
  size = 0;
  const auto* data = readInto(*block_, blockPos_, length_, pos, 1, kBlock, 1);
  if (data) size = length_ - static_cast<std::size_t>(pos - blockPos_);
  // Its bytes may change: never served again.
  length_ = 0;
  return data ? block_->data + (pos - blockPos_) : nullptr;
}

void FileBytes::watch(std::int64_t align, std::function<void(std::int64_t, const std::uint8_t*, std::size_t)> onBlock) {
  align_ = std::max<std::int64_t>(align, 1);
  onBlock_ = std::move(onBlock);
}

bool FileBytes::copy(std::int64_t pos, std::size_t size, std::uint8_t* into) {
  if (!direct_) return fill(pos, into, size) == size;
  std::int64_t at = 0;
  std::size_t length = 0;
  const auto* data = readInto(*scratch_, at, length, pos, size, 0, 1);
  if (data) std::memcpy(into, data, size);
  return data != nullptr;
}

std::int64_t FileBytes::length() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t FileBytes::fill(std::int64_t pos, std::uint8_t* into, std::size_t size) {
  if (fd_ < 0 || pos < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, into + done, size - done, pos + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && direct_ && errno != EINVAL) {
      done += pageByPage(pos + static_cast<std::int64_t>(done), into + done, size - done);
      break;
    }
    if (n < 0 && errno == EINVAL && direct_) {
      // Opened past the cache, but this file system reads only through it.
      const int flags = ::fcntl(fd_, F_GETFL);
      if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0) {
        direct_ = false;
        continue;
      }
    }
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    // Past the cache, a short read is the file's end.
    if (direct_ && static_cast<std::size_t>(n) % kAlign != 0) break;
  }
  return done;
}

std::size_t FileBytes::pageByPage(std::int64_t pos, std::uint8_t* into, std::size_t size) {
  // A read past the cache first writes what the cache holds of the file
  // back to the disk; a disk that refuses it (turned read-only, failing)
  // fails every such read of the file. Each page is then read without that
  // write-back: a page the cache holds unwritten is refused, and reads as the
  // nothing the disk holds of it, as after the machine's next start.
  const std::int64_t end = length();
  std::size_t done = 0;
  while (done < size && pos + static_cast<std::int64_t>(done) < end) {
    const std::int64_t at = pos + static_cast<std::int64_t>(done);
    const auto want = std::min(kAlign, size - done);
    iovec part{into + done, want};
    ssize_t n = -1;
    // A few times: a page the disk gives may still be refused while the
    // read would have to wait for it.
    for (int attempt = 0; attempt < 4 && n < 0; ++attempt) {
      do {
        n = ::preadv2(fd_, &part, 1, at, RWF_NOWAIT);
      } while (n < 0 && errno == EINTR);
      if (n < 0 && errno != EAGAIN) break;
      if (n < 0) ::usleep(1000);
    }
    if (n < 0) {
      ++refusedPages;
      std::memset(into + done, 0, want);
      n = static_cast<ssize_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), end - at));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < want) break;
  }
  return done;
}

}  // namespace corvel::platform
