// One attempt of a model-file download: the body goes straight to the partial
// file as it arrives, a watchdog cancels a transfer that moves too slowly, and
// the caller gets the final response or the first error that explains the end.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "voxlet/download/download_types.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/file_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

using Clock = std::chrono::steady_clock;

// "bytes 100-199/2000" -> 100; nothing when the value has no first position.
std::optional<int64_t> rangeStart(const std::string& value) {
  std::size_t sp = value.find(' ');
  std::string spec = sp == std::string::npos ? value : value.substr(sp + 1);
  std::size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  char* end = nullptr;
  long long n = std::strtoll(spec.c_str(), &end, 10);
  // The digits must run right up to the dash. "bytes 1x0-199" stops at the x and yields nothing
  // instead of 1.
  if (end != spec.c_str() + dash) return std::nullopt;
  return n;
}

std::optional<int64_t> rangeTotal(const std::string& value) {
  std::string last;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t slash = value.find('/', start);
    std::string piece = value.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!piece.empty()) last = piece;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (last.empty()) return std::nullopt;
  char* end = nullptr;
  long long n = std::strtoll(last.c_str(), &end, 10);
  if (end != last.c_str() + last.size()) return std::nullopt;
  return n;
}

// Holds the state of one transfer. A callback that returns false asks for the transfer to end and
// leaves the reason in stalled_, writeError_ or the range fields, which streamDownload reads
// afterwards.
class StreamingDownloadDelegate final : public TransferDelegate {
 public:
  StreamingDownloadDelegate(fs::path destination, int64_t resumeOffset, std::string path, int64_t minStallBytes,
                            double stallWindow, ByteCallback onProgress,
                            std::function<void(const HttpResponse&)> onResponse, std::shared_ptr<WaitWatch> wait)
      : destination_(std::move(destination)),
        resumeOffset_(resumeOffset),
        path_(std::move(path)),
        minStallBytes_(minStallBytes),
        stallWindow_(stallWindow),
        onProgress_(std::move(onProgress)),
        onResponse_(std::move(onResponse)),
        wait_(std::move(wait)) {
    // A zero or negative limit turns the watchdog off, and so does an endless window, which
    // window() could not convert to clock ticks.
    watchdog_ = minStallBytes_ >= 1 && stallWindow_ > 0 && std::isfinite(stallWindow_);
    if (watchdog_) nextCheck_ = Clock::now() + window();
  }

  ~StreamingDownloadDelegate() override { closeFile(); }

  bool onResponse(const HttpResponse& response) override {
    if (onResponse_) onResponse_(response);
    int status = response.statusCode;
    if (status < 200 || status > 299) return true;  // the body is read and dropped
    int64_t base = 0;
    if (status == 206) {
      // Only a range that continues exactly where the file ends may be spliced on.
      auto contentRange = response.header("Content-Range");
      auto start = contentRange ? rangeStart(*contentRange) : std::nullopt;
      if (!start || *start != resumeOffset_) {
        // -1 stands for a start that was absent or unreadable, so the separate flag, not this
        // value, tells whether a mismatch happened.
        rangeMismatch_ = start.value_or(-1);
        hasRangeMismatch_ = true;
        return false;
      }
      base = resumeOffset_;
    }
    // O_TRUNC is left out on purpose: a 206 must keep the bytes already in the file. Any other
    // success empties it below, because the body then starts again from byte 0.
    fd_ = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(errno, "open");
    if (status == 206) {
      if (::lseek(fd_, 0, SEEK_END) < 0) return fail(errno, "seek");
    } else if (::ftruncate(fd_, 0) != 0) {
      return fail(errno, "truncate");
    }
    int64_t total = -1;
    auto contentRange = response.header("Content-Range");
    // The total is the size of the whole file, not of this body. Without a usable Content-Range
    // total it is derived: resuming at 100 with 1900 bytes to come gives 2000. An unknown length
    // stays -1.
    if (auto rangeTotalValue = contentRange ? rangeTotal(*contentRange) : std::nullopt) {
      total = *rangeTotalValue;
    } else {
      int64_t length = response.expectedContentLength();
      total = length < 0 ? -1 : base + length;
    }
    // Counting starts at the resume point, so progress is a position in the whole file: 50 new
    // bytes after a resume at 100 are reported as 150.
    bytesWritten_ = base;
    expectedTotal_ = total;
    return true;
  }

  bool onData(const char* data, std::size_t size) override {
    if (fd_ < 0) return true;  // a non-2xx body is dropped
    std::size_t done = 0;
    // write may take only part of the block, or be interrupted by a signal before taking any, so
    // the loop goes on from what was accepted. bytesWritten_ grows only once the whole block is in
    // the file.
    while (done < size) {
      ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno, "write");
      }
      done += static_cast<std::size_t>(n);
    }
    bytesWritten_ += static_cast<int64_t>(size);
    // The model's own bytes are what the person sees move.
    if (wait_) wait_->progressed(size);
    if (onProgress_) onProgress_(bytesWritten_, expectedTotal_);
    return true;
  }

  bool onTick(Clock::time_point now) override {
    if (!watchdog_ || now < nextCheck_) return true;
    // The first window starts when the transfer starts, so the wait for the
    // first byte counts against it.
    int64_t progress = bytesWritten_ - bytesAtWindowStart_;
    bytesAtWindowStart_ = bytesWritten_;
    // Stepping from the planned time, not from now, keeps late ticks from stretching the windows:
    // with 30 s windows a check made at 30.2 s is still followed by one due at 60 s.
    nextCheck_ += window();
    if (progress < minStallBytes_) {
      stalled_ = true;
      componentLogger<"DownloadUtils">().warning(
          "Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
          std::to_string(static_cast<long long>(stallWindow_)) + "s); cancelling for retry.");
      return false;
    }
    return true;
  }

  std::chrono::milliseconds tickInterval() const override {
    auto cap = std::chrono::milliseconds(200);
    if (!watchdog_) return cap;
    // The cast drops fractions, so 1 ms is added to avoid waking just before the check is due:
    // 50.7 ms left becomes 50, then 51. An overdue check gives a negative value, which the clamp
    // raises to 1 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextCheck_ - Clock::now());
    return std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1), cap);
  }

  // May be called repeatedly, as fail, streamDownload and the destructor all do: the reset to -1
  // prevents a second close of a descriptor number that may since belong to something else.
  void closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool stalled() const { return stalled_; }
  bool hasRangeMismatch() const { return hasRangeMismatch_; }
  int64_t rangeMismatch() const { return rangeMismatch_; }
  std::exception_ptr writeError() const { return writeError_; }

 private:
  Clock::duration window() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(stallWindow_));
  }

  // Keeps the error for streamDownload to rethrow, since callbacks can only answer with a bool.
  // The caller passes errno by value, so closing the file here cannot overwrite it.
  bool fail(int err, const char* what) {
    writeError_ = std::make_exception_ptr(
        std::system_error(err, std::generic_category(), std::string(what) + " " + destination_.string()));
    closeFile();
    return false;
  }

  fs::path destination_;
  int64_t resumeOffset_;
  std::string path_;
  int64_t minStallBytes_;
  double stallWindow_;
  ByteCallback onProgress_;
  std::function<void(const HttpResponse&)> onResponse_;
  std::shared_ptr<WaitWatch> wait_;

  int fd_ = -1;
  int64_t bytesWritten_ = 0;
  int64_t expectedTotal_ = -1;
  std::exception_ptr writeError_;
  bool watchdog_ = false;
  Clock::time_point nextCheck_;
  int64_t bytesAtWindowStart_ = 0;
  bool stalled_ = false;
  bool hasRangeMismatch_ = false;
  int64_t rangeMismatch_ = -1;
};

}  // namespace

HttpResponse FileDownloader::streamDownload(const HttpRequest& request, const fs::path& to, int64_t resumeOffset,
                                            const std::string& path, int64_t minStallBytes, double stallWindow,
                                            const std::optional<SessionConfiguration>& configuration,
                                            const ByteCallback& onProgress,
                                            const std::function<void(const HttpResponse&)>& onResponse,
                                            const CancellationToken& cancel) {
  // A token that is already cancelled ends the attempt before the destination is opened or
  // truncated.
  cancel.throwIfCancelled();
  StreamingDownloadDelegate delegate(to, resumeOffset, path, minStallBytes, stallWindow, onProgress, onResponse,
                                     cancel.watch());
  TransferResult result = runTransfer(request, configuration ? *configuration : HFClient::session(), delegate, cancel);
  // Closed before the outcome is examined, so the caller has the partial file to itself whether
  // this returns or throws.
  delegate.closeFile();
  // The delegate's own reasons come before transportError, so an error that merely results from
  // ending the transfer cannot hide why it was ended.
  if (delegate.stalled()) throw DownloadError::stalled(path, stallWindow);
  // The transfer itself can also report slowness, independently of the delegate's watchdog, hence
  // the different window in the error.
  if (result.tooSlow) throw DownloadError::stalled(path, stalledWindow(nullptr, cancel));
  if (delegate.writeError()) std::rethrow_exception(delegate.writeError());
  if (delegate.hasRangeMismatch()) {
    throw DownloadError::invalidArtifact(path, "server resumed at byte " + std::to_string(delegate.rangeMismatch()) +
                                                   " instead of byte " + std::to_string(resumeOffset));
  }
  if (result.transportError) std::rethrow_exception(result.transportError);
  // An error status is returned like any other response, with its body dropped and the file
  // untouched; judging it is left to the caller.
  if (result.response) return *result.response;
  throw DownloadError::invalidResponse();
}

}  // namespace voxlet::download
