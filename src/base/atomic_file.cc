#include "src/base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace corvel::base {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string temporaryName(const std::filesystem::path& destination) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return "." + destination.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(rng() & 0xffffffffu);
}

std::filesystem::path folderOf(const std::filesystem::path& destination) {
  return destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
}

// Closes the descriptor and removes the temporary file unless released.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
  bool keep = false;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!keep) ::unlink(path.c_str());
  }
};

}  // namespace

PendingFile::PendingFile(std::filesystem::path destination, std::string_view bytes)
    : destination_(std::move(destination)) {
  TemporaryFile temp{folderOf(destination_) / temporaryName(destination_)};
  temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (temp.fd < 0) fail("cannot create " + temp.path.string());
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(temp.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + temp.path.string());
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(temp.fd) != 0) fail("cannot flush " + temp.path.string());
  if (::close(temp.fd) != 0) {
    temp.fd = -1;
    fail("cannot close " + temp.path.string());
  }
  temp.fd = -1;
  temp.keep = true;
  temporary_ = temp.path;
}

PendingFile::~PendingFile() {
  if (!committed_) ::unlink(temporary_.c_str());
}

void PendingFile::commit() {
  if (committed_) return;
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail("cannot replace " + destination_.string());
  committed_ = true;
  // Make the rename itself durable; a failure here leaves the new file in place.
  const int dir = ::open(folderOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes) {
  PendingFile(destination, bytes).commit();
}

}  // namespace corvel::base
