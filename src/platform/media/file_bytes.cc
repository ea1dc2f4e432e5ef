#include "src/platform/media/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvel::platform {
namespace {

constexpr std::size_t kBlock = 4u << 20;

}  // namespace

FileBytes::FileBytes(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) error = errno;
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) ::close(fd_);
}

const std::uint8_t* FileBytes::inOrder(std::int64_t pos, std::size_t size) {
  const auto end = pos + static_cast<std::int64_t>(size);
  if (pos >= blockPos_ && end <= blockPos_ + static_cast<std::int64_t>(length_)) return block_.data() + (pos - blockPos_);
  block_.resize(std::max(kBlock, size));
  blockPos_ = pos;
  length_ = fill(pos, block_.data(), block_.size());
  return length_ >= size ? block_.data() : nullptr;
}

bool FileBytes::copy(std::int64_t pos, std::size_t size, std::uint8_t* into) { return fill(pos, into, size) == size; }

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
    if (n < 0) error = errno;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace corvel::platform
