// Brings one file of a model repository from the hub to its place in the model
// cache, surviving interruptions: the body streams into a partial file beside
// the destination (D.partial) whose validator is kept in a sidecar
// (D.partial.etag); the next attempt resumes with Range and If-Range; what
// arrives is checked (not an HTML page, not empty, of the published size) and
// only then moved into place. Transient failures are retried through the retry
// policy. Runs in the calling thread; a cancelled token stops the transfer at
// once and keeps the partial file and its validator for the next run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "voxlet/download/cancellation.h"
#include "voxlet/download/download_types.h"
#include "voxlet/download/hf_tree_lister.h"
#include "voxlet/download/http_transfer.h"

namespace voxlet::download {

namespace fs = std::filesystem;

class FileDownloader {
 public:
  enum class Outcome { alreadyPresent, createdEmpty, downloaded };

  static Outcome ensure(const RemoteFile& file, const std::string& from, const fs::path& at,
                        const std::string& revision, bool recoveringBlockedPaths, const DownloadConfig& config,
                        const std::optional<SessionConfiguration>& configuration, const ByteCallback& onBytes,
                        const CancellationToken& cancel = CancellationToken());

  // Returns the completed partial file. `expectedSize` below 1 means unknown.
  static fs::path download(const HttpRequest& request, const std::string& path, int64_t expectedSize,
                           const std::optional<fs::path>& partialFileURL, const ByteCallback& onProgress,
                           int maxAttempts, double minBackoff, const DownloadConfig& config,
                           const std::optional<SessionConfiguration>& configuration,
                           const CancellationToken& cancel = CancellationToken());

  // A small file into memory, with the same checks and retries.
  static std::string fetchData(const std::string& url, const std::string& description, int maxAttempts,
                               double minBackoff, const std::optional<SessionConfiguration>& configuration,
                               const CancellationToken& cancel = CancellationToken());

  // Throws invalidArtifact when the file is not the real artifact.
  static void validateDownloadedArtifact(const fs::path& at, const HttpResponse* response, const std::string& path,
                                         int64_t expectedSize);

  // One attempt: streams the body into `to` (appending after `resumeOffset` on a
  // 206 that continues there, rewriting it otherwise) with a stall watchdog, and
  // returns the final response. Throws stalled, the write error or the transport
  // error, in that order.
  static HttpResponse streamDownload(const HttpRequest& request, const fs::path& to, int64_t resumeOffset,
                                     const std::string& path, int64_t minStallBytes, double stallWindow,
                                     const std::optional<SessionConfiguration>& configuration,
                                     const ByteCallback& onProgress,
                                     const std::function<void(const HttpResponse&)>& onResponse,
                                     const CancellationToken& cancel = CancellationToken());

  // The strong ETag, else Last-Modified; weak tags are never used.
  static std::optional<std::string> resumeValidator(const HttpResponse& response);
  // The hub address of one file: the path percent-encoded as a URL path.
  static std::string fileURL(const std::string& repo, const std::string& path, const std::string& revision);
  static std::string percentEncodePath(const std::string& path);
};

}  // namespace voxlet::download
