#include "src/core/session/session_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "src/base/atomic_file.h"
#include "src/base/log.h"
#include "src/core/session/sidecars.h"

namespace corvel::core {

namespace fs = std::filesystem;

namespace {

std::string baseFolderName(base::Date date) {
  const double unix = std::floor(date.unixSeconds());
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H%M", &local);
  return buffer;
}

// "2024-03-07 0905 (12)" -> ("2024-03-07 0905", 12); a name without a
// running number counts as number 1.
std::pair<std::string_view, std::int64_t> splitRunningNumber(std::string_view name) {
  if (name.size() < 4 || name.back() != ')') return {name, 1};
  const std::size_t open = name.rfind(" (");
  if (open == std::string_view::npos) return {name, 1};
  const std::string_view digits = name.substr(open + 2, name.size() - open - 3);
  if (digits.empty() || digits.size() > 18 || digits.front() == '0') return {name, 1};
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {name, 1};
    n = n * 10 + (c - '0');
  }
  return {name.substr(0, open), n};
}

fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home && home[0] ? fs::path(home) : fs::path("/");
}

}  // namespace

std::string readWholeFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot read " + path.string());
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

SessionStore::SessionStore(fs::path root) : root_(std::move(root)) {}

SessionStore::SessionStore(fs::path root, std::optional<fs::path> shoot)
    : root_(std::move(root)), shoot_(std::move(shoot)) {}

SessionStore SessionStore::forShoot(const fs::path& shoot) {
  return SessionStore(shoot / shootSessionsFolder, shoot);
}

fs::path SessionStore::documentsFolder() {
  const fs::path home = homeFolder();
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    config = home / ".config";
  }
  // The same file xdg-user-dir reads: XDG_DOCUMENTS_DIR="$HOME/Documents".
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
    if (!value.empty() && value.front() == '/' && fs::path(value) != home) return value;
  }
  return home / "Documents";
}

fs::path SessionStore::defaultRoot() { return documentsFolder() / defaultRootName; }

bool SessionStore::isAvailable() const {
  std::error_code ec;
  const fs::path reference = shoot_ ? *shoot_ : root_.parent_path();
  return fs::is_directory(reference, ec);
}

fs::path SessionStore::newSessionFolder(base::Date date) const {
  const std::string base = baseFolderName(date);
  std::string candidate = base;
  std::error_code ec;
  for (int n = 2;; ++n) {
    const auto type = fs::symlink_status(root_ / candidate, ec).type();
    // Stop at a free name, or at an error, which creating the folder reports.
    if (type == fs::file_type::not_found || type == fs::file_type::none) break;
    candidate = base + " (" + std::to_string(n) + ")";
  }
  const fs::path folder = root_ / candidate;
  fs::create_directories(folder);
  return folder;
}

namespace {

bool makeEmptyFile(const fs::path& file) noexcept {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool SessionStore::markRecording(const fs::path& folder) noexcept {
  return roomForFiles(folder, kFilesBesideAMark) && makeEmptyFile(folder / recordingMarkFile);
}

bool SessionStore::markStopped(const fs::path& folder) noexcept {
  if (::rename((folder / recordingMarkFile).c_str(), (folder / stopMarkFile).c_str()) == 0) return true;
  return roomForFiles(folder, kFilesBesideAMark) && makeEmptyFile(folder / stopMarkFile);
}

bool SessionStore::flushStopMark(const fs::path& folder) noexcept {
  // Its name in the folder is what counts: flushed with the file and the
  // folder's listing, before any file of the recording is rewritten.
  const int fd = ::open((folder / stopMarkFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  flushed = ::fsync(dir) == 0 && flushed;
  ::close(dir);
  return flushed;
}

bool SessionStore::holdsRecordingWithoutDocument(const fs::path& folder) noexcept {
  std::error_code ec;
  if (fs::exists(folder / sessionFile, ec) || ec) return false;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool mic = name.rfind("mic-", 0) == 0 && name.size() > 8 && name.compare(name.size() - 4, 4, ".m4a") == 0;
    if (name != audioFile && name != videoFile && !mic) continue;
    std::error_code sizeError;
    if (it->is_regular_file(sizeError) && it->file_size(sizeError) > 0 && !sizeError) return true;
  }
  return false;
}

bool SessionStore::roomForFiles(const fs::path& folder, unsigned long count) noexcept {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return true;
  // A file system that does not count its files (f_files 0) makes them as
  // long as it has room for their bytes.
  return disk.f_files == 0 || disk.f_favail >= count;
}

bool SessionStore::stopMarked(const fs::path& folder) noexcept {
  std::error_code ec;
  return fs::is_regular_file(folder / stopMarkFile, ec);
}

void SessionStore::save(const SessionData& data, const fs::path& folder) const {
  const std::string document = encodeSessionDocument(data);
  // Both files are written and flushed side by side, the slow part of a save;
  // they are then put in place in order, so a failed session.json leaves the
  // old markers.json, and markers.json is only replaced after session.json.
  std::string markers;
  std::exception_ptr markersError;
  std::optional<base::PendingFile> pendingMarkers;
  std::thread sidecar([&] {
    try {
      markers = Sidecars::markers(data);
      pendingMarkers.emplace(folder / Sidecars::markersFile, markers);
    } catch (...) {
      markersError = std::current_exception();
    }
  });
  std::optional<base::PendingFile> pendingSession;
  std::exception_ptr sessionError;
  try {
    pendingSession.emplace(folder / sessionFile, document);
  } catch (...) {
    sessionError = std::current_exception();
  }
  sidecar.join();
  // A disk with one file left to make gives it to the document rather than
  // to its sidecar: the sidecar's new file gives way, and the document is
  // tried again.
  if (sessionError && pendingMarkers) {
    try {
      std::rethrow_exception(sessionError);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::no_space_on_device) {
        pendingMarkers.reset();
        markersError = std::make_exception_ptr(e);
        try {
          pendingSession.emplace(folder / sessionFile, document);
          sessionError = nullptr;
        } catch (...) {
          sessionError = std::current_exception();
        }
      }
    } catch (...) {
    }
  }
  if (sessionError) std::rethrow_exception(sessionError);
  pendingSession->commit();
  // The document now tells how far the recording's end got: the stop's mark
  // (or the Record start's, of a recording restored) has nothing more to say.
  if (data.recordingEnd) {
    std::error_code ignored;
    fs::remove(folder / stopMarkFile, ignored);
    fs::remove(folder / recordingMarkFile, ignored);
  }
  // From here the document is on the disk: a failure says only the markers aren't.
  try {
    if (markersError) std::rethrow_exception(markersError);
    pendingMarkers->commit();
  } catch (const std::system_error& e) {
    throw MarkersNotWritten(e.code(), (folder / Sidecars::markersFile).string());
  }
}

SessionData SessionStore::load(const fs::path& folder) const {
  sweepTemporaries(folder);
  std::vector<std::string> mends;
  SessionData data = decodeSessionDocument(readWholeFile(folder / sessionFile), mends);
  for (const auto& mend : mends) base::log::warning("session-store", (folder / sessionFile).string() + ": " + mend);
  return data;
}

void SessionStore::sweepTemporaries(const fs::path& folder) {
  // Only files older than the newest save: nothing a save still to come
  // could need, and a folder never saved keeps everything.
  std::error_code ec;
  const auto newest = fs::last_write_time(folder / sessionFile, ec);
  if (ec) return;
  base::removeStaleTemporaries(folder, {sessionFile, Sidecars::markersFile, Sidecars::alignmentFile}, newest);
}

void SessionStore::sweepEndedWriters() const {
  for (const auto& folder : entries()) {
    base::removeTemporariesOfEndedWriters(folder);
    // Earlier versions rewrote a media file into ".<stem>.finishing<ext>",
    // which names no writer: only a rewrite of a program that is not
    // running, so none at its start. The file itself stays whole.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const auto mark = name.rfind(".finishing.");
      if (name.size() < 2 || name.front() != '.' || mark == std::string::npos || mark < 2) continue;
      const auto original = name.substr(1, mark - 1) + name.substr(mark + std::string_view(".finishing").size());
      std::error_code fileError;
      if (it->is_regular_file(fileError) && fs::exists(folder / original, fileError)) fs::remove(it->path(), fileError);
    }
  }
}

void SessionStore::forEachDocument(const std::vector<fs::path>& folders,
                                   const std::function<void(std::size_t, const SessionData&)>& visit) const {
  // Reading and decoding every document dominates the listing; a few workers
  // share it. Each index is visited by exactly one worker.
  std::atomic<std::size_t> nextIndex{0};
  const auto work = [&] {
    for (std::size_t i = nextIndex++; i < folders.size(); i = nextIndex++) {
      try {
        visit(i, load(folders[i]));
      } catch (const std::exception&) {
        // Unreadable or undecodable: not a session we can list.
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>({4, cores, folders.size() / 8 + 1});
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

std::vector<fs::path> SessionStore::entries() const {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    out.push_back(it->path());
  }
  return out;
}

std::vector<SessionStore::Summary> SessionStore::sessions() const {
  const std::vector<fs::path> list = entries();
  std::vector<std::optional<Summary>> found(list.size());
  forEachDocument(list, [&](std::size_t i, const SessionData& data) {
    found[i] = Summary{list[i], data.title, data.createdAt, data.duration};
  });
  std::vector<Summary> out;
  for (auto& s : found) {
    if (s) out.push_back(std::move(*s));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Summary& a, const Summary& b) { return a.createdAt > b.createdAt; });
  return out;
}

namespace {

// The folders of `list` whose document `keep` takes, latest name first.
std::vector<fs::path> latestFirst(const std::vector<fs::path>& list, const std::vector<char>& keep) {
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (keep[i]) out.push_back(list[i]);
  }
  std::stable_sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    const std::string an = a.filename().string(), bn = b.filename().string();
    const auto [abase, anum] = splitRunningNumber(an);
    const auto [bbase, bnum] = splitRunningNumber(bn);
    if (abase != bbase) return abase > bbase;
    if (anum != bnum) return anum > bnum;
    return an > bn;
  });
  return out;
}

}  // namespace

std::vector<fs::path> SessionStore::unfinishedSessions() const {
  const std::vector<fs::path> list = entries();
  std::vector<char> unfinished(list.size(), 0);
  // A stopped recording is never one cut off, whatever its files hold.
  forEachDocument(list, [&](std::size_t i, const SessionData& data) {
    unfinished[i] = !data.isCompleted && !data.recordingEnd;
  });
  // A disk that could make no more files may have taken the recording's
  // and refused its document: what it holds of the recording is still there
  // to be offered. (A document that is there and does not read is not.)
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!unfinished[i] && holdsRecordingWithoutDocument(list[i])) unfinished[i] = 1;
  }
  return latestFirst(list, unfinished);
}

std::vector<fs::path> SessionStore::uncheckedSessions() const {
  const std::vector<fs::path> list = entries();
  std::vector<char> unchecked(list.size(), 0);
  forEachDocument(list, [&](std::size_t i, const SessionData& data) {
    unchecked[i] = data.recordingEnd == RecordingEnd::stopped;
  });
  return latestFirst(list, unchecked);
}

std::vector<SessionStore::Recording> SessionStore::recordings() const {
  std::vector<fs::path> list = entries();
  std::sort(list.begin(), list.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  std::vector<Recording> out;
  for (const fs::path& entry : list) {
    for (const char* name : {audioFile, videoFile}) {
      std::error_code ec;
      const fs::path file = entry / name;
      const auto size = fs::file_size(file, ec);
      if (!ec) out.push_back(Recording{file, static_cast<std::int64_t>(size)});
    }
  }
  return out;
}

}  // namespace corvel::core
