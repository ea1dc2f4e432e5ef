#include "voxlet/tts/kokoro/frontend/asset_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace voxlet::tts::kokoro {

namespace {

[[noreturn]] void failRead(const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error("cannot read file", path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::shared_ptr<const AssetBytes> AssetBytes::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) failRead(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    failRead(path, error);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    failRead(path, EISDIR);
  }
  std::shared_ptr<AssetBytes> bytes(new AssetBytes());
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      bytes->mapping_ = p;
      bytes->data_ = static_cast<const uint8_t*>(p);
      bytes->size_ = static_cast<size_t>(st.st_size);
      ::close(fd);
      return bytes;
    }
  }
  ::close(fd);
  // Files that cannot be mapped (pipes, special file systems) are read whole.
  bytes->owned_ = readWholeFile(path);
  bytes->data_ = reinterpret_cast<const uint8_t*>(bytes->owned_.data());
  bytes->size_ = bytes->owned_.size();
  return bytes;
}

std::shared_ptr<const AssetBytes> AssetBytes::fromString(std::string data) {
  std::shared_ptr<AssetBytes> bytes(new AssetBytes());
  bytes->owned_ = std::move(data);
  bytes->data_ = reinterpret_cast<const uint8_t*>(bytes->owned_.data());
  bytes->size_ = bytes->owned_.size();
  return bytes;
}

AssetBytes::~AssetBytes() {
  if (mapping_) ::munmap(mapping_, size_);
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) failRead(path, EISDIR);
  std::ifstream in(path, std::ios::binary);
  if (!in) failRead(path, errno ? errno : ENOENT);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) failRead(path, EIO);
  return out.str();
}

}  // namespace voxlet::tts::kokoro
