/*
 * Downloads a resource and hands it to the caller's writer or mover once a 2xx answer is in. In
 * data mode the body is held in memory, its status checked, and the bytes passed to the writer. In
 * file mode the body streams through a delegate into a temporary file, which is closed and checked
 * before the mover gets it. Failures leave as exceptions, so a returned path means the resource
 * was already there or has just been put in place. A separate fetch returns the body without
 * touching the disk.
 */
#include "voxlet/download/asset_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>

#include "voxlet/download/download_types.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

namespace fs = std::filesystem;

// Streams a body into a temporary file beside nothing in particular.
class ToTemporaryFile final : public TransferDelegate {
 public:
  explicit ToTemporaryFile(fs::path path) : path_(std::move(path)) {}
  // Covers the case where the transfer throws before close() is reached.
  ~ToTemporaryFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool onResponse(const HttpResponse& response) override {
    // The body of a non-2xx answer is let through without opening a file, so the transfer can
    // finish and ensure() reports the status instead of a write error.
    if (response.statusCode < 200 || response.statusCode > 299) return true;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) error_ = std::make_exception_ptr(std::system_error(errno, std::generic_category(), path_.string()));
    return fd_ >= 0;
  }
  bool onData(const char* data, std::size_t size) override {
    if (fd_ < 0) return true;
    // write() may take fewer bytes than offered: if 600 of 1000 go out, the pointer moves on by
    // 600 and the remaining 400 are tried again. An interrupted call is simply repeated.
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = std::make_exception_ptr(std::system_error(errno, std::generic_category(), path_.string()));
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so the destructor does not close the same number twice.
    fd_ = -1;
  }
  std::exception_ptr error() const { return error_; }

 private:
  fs::path path_;
  int fd_ = -1;
  std::exception_ptr error_;
};

fs::path temporaryFile() {
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that download.
  static thread_local std::unique_ptr<std::mt19937_64> rng;
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  char name[64];
  // The prefix, 16 hex digits and the terminator take 30 of the 64 bytes. This only builds a name;
  // the delegate creates the file when a 2xx answer arrives.
  std::snprintf(name, sizeof name, "voxlet-asset-%016llx", static_cast<unsigned long long>((*rng)()));
  return fs::temp_directory_path() / name;
}

}  // namespace

// The base class is initialised before the members, so the message reads the description before it
// is moved from.
AssetDownloader::Error::Error(std::string description, int statusCode)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

AssetDownloader::DataWriter AssetDownloader::defaultDataWriter() {
  return [](const std::string& body, const fs::path& destination) { writeFileAtomically(destination, body); };
}

AssetDownloader::FileMover AssetDownloader::defaultFileMover() {
  return [](const fs::path& temporary, const fs::path& destination) {
    // The copy below refuses an existing target, so the old file has to go first.
    if (fs::exists(destination)) fs::remove(destination);
    std::error_code ec;
    fs::rename(temporary, destination, ec);
    // A rename cannot cross filesystems, and the temporary directory may be on a different one
    // from the destination. Copying and then deleting gives the same result there.
    if (ec == std::errc::cross_device_link) {
      fs::copy_file(temporary, destination);
      fs::remove(temporary);
    } else if (ec) {
      throw fs::filesystem_error("move", temporary, destination, ec);
    }
  };
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const SessionConfiguration& session,
                                 const std::string& category, const CancellationToken& cancel) {
  // Existence alone decides: the contents are not compared with the remote, and no request is
  // made.
  if (descriptor.skipIfExists && fs::exists(descriptor.destinationURL)) return descriptor.destinationURL;
  fs::create_directories(descriptor.destinationURL.parent_path());
  AppLogger(category).info("Downloading " + descriptor.description + "\u2026");
  HttpRequest request;
  request.url = descriptor.remoteURL;
  if (const auto* data = std::get_if<DataMode>(&descriptor.transferMode)) {
    PaceWatch pace(kSmallRequestMinBytes, kSmallRequestWindowSeconds);
    auto [body, response] = fetchToMemory(request, session, cancel, &pace);
    // Checked before the writer runs, so an error page does not end up as the cached resource.
    if (response.statusCode < 200 || response.statusCode > 299)
      throw Error(descriptor.description, response.statusCode);
    data->writer(body, descriptor.destinationURL);
  } else {
    const auto& file = std::get<FileMode>(descriptor.transferMode);
    fs::path temporary = temporaryFile();
    ToTemporaryFile delegate(temporary);
    // A file that trickles is held to the pace of the model files.
    const auto config = DownloadConfig::defaultConfig();
    PaceWatch pace(config.minStallBytes, config.stallWindow);
    TransferResult result = runTransfer(request, session, delegate, cancel, &pace);
    // Closed before the file is moved or removed; the checks that follow need only the recorded
    // error.
    delegate.close();
    // Removal failures go into this code and are ignored, so they cannot replace the error about
    // to be thrown.
    std::error_code ec;
    if (result.tooSlow) {
      fs::remove(temporary, ec);
      throw DownloadError::stalled(descriptor.description, config.stallWindow);
    }
    // Looked at before the transport error, so a failed open or write is reported with its own
    // cause even if the transfer reports an error too.
    if (delegate.error()) {
      fs::remove(temporary, ec);
      std::rethrow_exception(delegate.error());
    }
    if (result.transportError) {
      fs::remove(temporary, ec);
      std::rethrow_exception(result.transportError);
    }
    // With no response the status becomes -1, which the range check below treats as a failure.
    int status = result.response ? result.response->statusCode : -1;
    if (status < 200 || status > 299) {
      fs::remove(temporary, ec);
      throw Error(descriptor.description, status);
    }
    // Gives the mover an empty file to work on when the transfer succeeded without creating one.
    if (!fs::exists(temporary)) std::ofstream(temporary, std::ios::binary);
    file.mover(temporary, descriptor.destinationURL);
  }
  AppLogger(category).info("Cached " + descriptor.description + " at " + descriptor.destinationURL.string());
  return descriptor.destinationURL;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description,
                                       const SessionConfiguration& session, const std::string& category,
                                       const CancellationToken& cancel) {
  AppLogger(category).debug("Fetching " + description + " from " + url);
  HttpRequest request;
  request.url = url;
  // Uses the same pace limits as data mode in ensure(), since this body is also held in memory.
  PaceWatch pace(kSmallRequestMinBytes, kSmallRequestWindowSeconds);
  auto [body, response] = fetchToMemory(request, session, cancel, &pace);
  if (response.statusCode < 200 || response.statusCode > 299) throw Error(description, response.statusCode);
  return body;
}

}  // namespace voxlet::download
