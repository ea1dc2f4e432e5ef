#include "src/base/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <system_error>

namespace corvel::base {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string temporaryName(const std::filesystem::path& destination) {
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that write files.
  thread_local std::unique_ptr<std::mt19937_64> rng;
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  return "." + destination.filename().string() + std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
         std::to_string((*rng)() & 0xffffffffu);
}

// Reads a run of decimal digits into `value`; false when empty or too long.
bool readDigits(std::string_view text, long long& value) {
  if (text.empty() || text.size() > 12) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The writer's process id when `file` is a temporary of `destination` as
// temporaryName() makes them.
std::optional<pid_t> temporaryWriter(std::string_view file, std::string_view destination) {
  const std::string prefix = "." + std::string(destination) + std::string(kTemporaryMark);
  if (file.size() <= prefix.size() || file.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = file.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  long long pid = 0, serial = 0;
  if (dash == std::string_view::npos || !readDigits(rest.substr(0, dash), pid) ||
      !readDigits(rest.substr(dash + 1), serial) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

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

struct Noted {
  std::mutex lock;
  std::set<std::string> paths;
};

Noted& noted() {
  static auto* all = new Noted;  // never destroyed: an ending program may still write
  return *all;
}

// The writer's process id when `file` is a temporary of any destination
// as temporaryName() makes them.
std::optional<pid_t> anyTemporaryWriter(std::string_view file) {
  const auto mark = file.rfind(kTemporaryMark);
  if (file.size() < 2 || file.front() != '.' || mark == std::string_view::npos || mark < 2) return std::nullopt;
  return temporaryWriter(file, file.substr(1, mark - 1));
}

}  // namespace

std::filesystem::path temporaryPathFor(const std::filesystem::path& destination) {
  return folderOf(destination) / temporaryName(destination);
}

TemporaryFileNote::TemporaryFileNote(std::filesystem::path path) : path_(std::move(path)) {
  std::lock_guard lock(noted().lock);
  noted().paths.insert(path_.string());
}

TemporaryFileNote::~TemporaryFileNote() {
  std::lock_guard lock(noted().lock);
  noted().paths.erase(path_.string());
}

void abandonTemporaryFiles() {
  auto& all = noted();
  // Held for good: a writer that would make a new one waits until the end.
  all.lock.lock();
  for (const auto& path : all.paths) ::unlink(path.c_str());
  all.paths.clear();
}

PendingFile::PendingFile(std::filesystem::path destination, std::string_view bytes)
    : destination_(std::move(destination)) {
  const auto temporaryPath = folderOf(destination_) / temporaryName(destination_);
  // Noted before it exists, so an end that removes what is noted never misses it.
  note_ = std::make_unique<TemporaryFileNote>(temporaryPath);
  TemporaryFile temp{temporaryPath};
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
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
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

namespace {

// Removes each regular file of `folder` that `stale` picks by its name.
std::size_t removeFilesWhere(const std::filesystem::path& folder,
                             const std::function<bool(const std::string&, const std::filesystem::directory_entry&)>& stale) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string file = it->path().filename().string();
    if (file.empty() || file.front() != '.') continue;
    std::error_code fileError;
    if (!stale(file, *it) || !it->is_regular_file(fileError) || fileError) continue;
    if (std::filesystem::remove(it->path(), fileError) && !fileError) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t removeStaleTemporaries(const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
                                   std::filesystem::file_time_type before) {
  return removeFilesWhere(folder, [&](const std::string& file, const std::filesystem::directory_entry& entry) {
    for (std::string_view name : names) {
      const auto writer = temporaryWriter(file, name);
      if (!writer) continue;
      std::error_code fileError;
      const auto written = entry.last_write_time(fileError);
      return !fileError && written < before && !processRuns(*writer);
    }
    return false;
  });
}

std::size_t removeTemporariesOfEndedWriters(const std::filesystem::path& folder) {
  const pid_t self = ::getpid();
  return removeFilesWhere(folder, [self](const std::string& file, const std::filesystem::directory_entry& entry) {
    const auto writer = anyTemporaryWriter(file);
    if (!writer) return false;
    // In a fresh pid namespace every start has the same pid: a temporary
    // under this process's own pid that none of its writers has noted was
    // left by an earlier start. Noted before it exists, and its note outlives
    // the file, so a write in progress here is never taken for one.
    if (*writer == self) {
      std::lock_guard lock(noted().lock);
      return noted().paths.count(entry.path().string()) == 0;
    }
    return !processRuns(*writer);
  });
}

}  // namespace corvel::base
