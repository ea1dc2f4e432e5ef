/*
 * Fetches hub files with retries, either to disk with resumption or into memory. On disk, the
 * state shared between attempts and runs is a pair of files, the partial body and its validator
 * sidecar; each attempt reads both to choose between a whole request, a ranged one and no request.
 * While the body streams, a callback records the validator of the answer, and the finished body
 * must pass validateDownloadedArtifact before ensure renames it into place. fetchData has no such
 * state, so each of its attempts starts from the first byte.
 */
#include "voxlet/download/file_downloader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include "voxlet/download/download_types.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/model_registry.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

int64_t fileSize(const fs::path& p) {
  // An error, such as a missing file, counts as size 0, so callers treat an absent partial like an
  // empty one.
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

fs::path sidecarOf(const fs::path& partial) {
  fs::path s = partial;
  // The suffix is appended rather than replacing the extension: w.bin.partial becomes
  // w.bin.partial.etag.
  s += ".etag";
  return s;
}

// Errors are ignored. Should just one of the two files go, the next attempt still asks for the
// whole file, since it resumes only with both a body and a validator.
void clearPartialDownload(const fs::path& partial) {
  std::error_code ec;
  fs::remove(partial, ec);
  fs::remove(sidecarOf(partial), ec);
}

// Tells a missing sidecar (nullopt) from a blank one (empty string). Surrounding whitespace is
// trimmed, because the value goes into a header as it stands and a trailing newline would spoil
// it.
std::optional<std::string> readValidator(const fs::path& sidecar) {
  std::ifstream in(sidecar, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string v = ss.str();
  const char* ws = " \t\n\r\v\f";
  std::size_t b = v.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return v.substr(b, v.find_last_not_of(ws) - b + 1);
}

fs::path temporaryPartial() {
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that download.
  static thread_local std::unique_ptr<std::mt19937_64> rng;
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  // The name takes 32 hex digits, 8 characters of suffix and the terminator, 41 bytes in all.
  char name[64];
  std::snprintf(name, sizeof name, "%016llx%016llx.partial", static_cast<unsigned long long>((*rng)()),
                static_cast<unsigned long long>((*rng)()));
  return fs::temp_directory_path() / name;
}

// The checks a fetched body goes through before it is believed.
void checkFetchedAttempt(const std::string& body, const HttpResponse& response, const std::string& description,
                         const std::string& operation) {
  int status = response.statusCode;
  // These two statuses are tested before the general one so that they surface as rateLimited and
  // can carry the server's Retry-After to the retry policy.
  if (status == 429 || status == 503) {
    auto error = std::make_exception_ptr(DownloadError::rateLimited(
        status, "Rate limited while " + operation + " " + description + " (HTTP " + std::to_string(status) + ")"));
    if (auto hint = HFClient::retryAfter(response)) throw RetryPolicy::RetryAfterHint(error, *hint);
    std::rethrow_exception(error);
  }
  if (status < 200 || status > 299) {
    throw DownloadError::downloadFailed(description, std::make_exception_ptr(HttpStatusError(status)));
  }
  if (auto type = response.header("Content-Type")) {
    // Lowercased first, and searched rather than compared, so that "Text/HTML; charset=utf-8" is
    // caught as well.
    std::string t = asciiLower(*type);
    if (t.find("text/html") != std::string::npos) {
      throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + t);
    }
  }
  if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
  if (HFClient::looksLikeHTML(body)) {
    throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
  }
}

}  // namespace

std::string FileDownloader::percentEncodePath(const std::string& path) {
  // The slash is kept because it separates path segments. A percent sign is not in the list, so a
  // path must arrive unencoded: "a b" becomes "a%20b", but "a%20b" would become "a%2520b".
  static const std::string allowed = "-._~!$&'()*+,;=:@/";
  std::string out;
  // Taking the bytes as unsigned char matters: std::isalnum is undefined for negative values, and
  // "%02X" would print a sign-extended byte with more than two digits.
  for (unsigned char c : path) {
    if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string FileDownloader::fileURL(const std::string& repo, const std::string& path, const std::string& revision) {
  return ModelRegistry::resolveModel(repo, percentEncodePath(path), revision);
}

std::optional<std::string> FileDownloader::resumeValidator(const HttpResponse& response) {
  if (auto etag = response.header("ETag")) {
    // Only a "W/" at the very start marks a weak tag. Such a tag falls through to Last-Modified,
    // and with neither usable the result is nullopt, which makes the next attempt start over.
    if (etag->rfind("W/", 0) != 0) return etag;
  }
  if (auto modified = response.header("Last-Modified")) return modified;
  return std::nullopt;
}

void FileDownloader::validateDownloadedArtifact(const fs::path& at, const HttpResponse* response,
                                                const std::string& path, int64_t expectedSize) {
  // The response is null when a partial file left by an earlier run is checked without a request;
  // the checks on the file itself still apply.
  if (response != nullptr) {
    if (auto type = response->header("Content-Type")) {
      std::string t = asciiLower(*type);
      if (t.find("text/html") != std::string::npos) {
        throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + t);
      }
    }
  }
  std::error_code ec;
  auto size = fs::file_size(at, ec);
  if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
  std::ifstream in(at, std::ios::binary);
  if (in) {
    std::string head(512, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to the bytes really read, so that a file shorter than 512 bytes is not judged with
    // padding zeros.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (HFClient::looksLikeHTML(head)) {
      throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
  }
  if (expectedSize >= 1 && static_cast<int64_t>(size) != expectedSize) {
    throw DownloadError::invalidArtifact(
        path, "size mismatch (expected " + std::to_string(expectedSize) + " bytes, got " + std::to_string(size) + ")");
  }
}

FileDownloader::Outcome FileDownloader::ensure(const RemoteFile& file, const std::string& from, const fs::path& at,
                                               const std::string& revision, bool recoveringBlockedPaths,
                                               const DownloadConfig& config,
                                               const std::optional<SessionConfiguration>& configuration,
                                               const ByteCallback& onBytes, const CancellationToken& cancel) {
  std::error_code ec;
  // Existence alone decides. The size of a file already in place is not compared with file.size.
  if (fs::exists(at, ec)) return Outcome::alreadyPresent;
  if (recoveringBlockedPaths) {
    ModelCache::createDirectoryRobustly(at.parent_path());
  } else {
    fs::create_directories(at.parent_path());
  }
  // An entry published with size 0 is created locally without a request, since the checks after a
  // download would refuse an empty body.
  if (file.size == 0) {
    std::ofstream(at, std::ios::binary);
    return Outcome::createdEmpty;
  }
  HttpRequest request;
  request.url = fileURL(from, file.path, revision);
  request.timeout = config.timeout;
  HFClient::addAuthorization(request);
  fs::path partial = at;
  partial += ".partial";
  // Up to 4 attempts with a backoff that starts at 1 second. The partial file lies beside the
  // destination, so the rename below stays within one directory.
  fs::path done = download(request, file.path, file.size, partial, onBytes, 4, 1.0, config, configuration, cancel);
  // Clears whatever may have appeared at the destination during the transfer. A failure here is
  // ignored, while a failed rename throws.
  fs::remove(at, ec);
  fs::rename(done, at);
  return Outcome::downloaded;
}

fs::path FileDownloader::download(const HttpRequest& baseRequest, const std::string& path, int64_t expectedSize,
                                  const std::optional<fs::path>& partialFileURL, const ByteCallback& onProgress,
                                  int maxAttempts, double minBackoff, const DownloadConfig& config,
                                  const std::optional<SessionConfiguration>& configuration,
                                  const CancellationToken& cancel) {
  // Chosen once, outside the retried function, so that all attempts work on the same partial file
  // and can resume each other.
  const fs::path partial = partialFileURL ? *partialFileURL : temporaryPartial();
  const fs::path sidecar = sidecarOf(partial);
  fs::path result;
  RetryPolicy::withRetry(
      path, maxAttempts, minBackoff, componentLogger<"DownloadUtils">().category(),
      [&](int attempt) {
        // Checked in each attempt, so switching to offline mode between retries stops the next one
        // before it sends a request.
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
        cancel.throwIfCancelled();
        // A fresh copy for each attempt; otherwise the Range and If-Range headers of a resume
        // would linger in a later whole-file request.
        HttpRequest request = baseRequest;
        int64_t existing = fileSize(partial);
        std::optional<std::string> validator = readValidator(sidecar);
        int64_t offset = 0;
        if (!validator) {
          // Without a validator nothing ties these bytes to the current version of the file, so
          // they are dropped.
          if (existing >= 1) clearPartialDownload(partial);
        } else if (existing < 1) {
          offset = 0;
        } else if (validator->empty()) {
          clearPartialDownload(partial);
        } else if (expectedSize < 1 || existing < expectedSize) {
          // With 20000 bytes on disk this asks for "bytes=20000-". If-Range makes the server send
          // the rest only while the validator still matches; otherwise it answers 200 with the
          // whole file, which rewrites the partial.
          request.setHeader("Range", "bytes=" + std::to_string(existing) + "-");
          request.setHeader("If-Range", *validator);
          componentLogger<"DownloadUtils">().info("Resuming " + path + " from byte " + std::to_string(existing) +
                                                  " (attempt " + std::to_string(attempt) + ")");
          offset = existing;
        } else {
          // The partial already has the expected size or more. At exactly that size it may be
          // finished without a request; a larger one fails the size check and is fetched anew.
          bool complete = true;
          try {
            validateDownloadedArtifact(partial, nullptr, path, expectedSize);
          } catch (const DownloadError&) {
            complete = false;
          }
          if (complete) {
            std::error_code ec;
            fs::remove(sidecar, ec);
            result = partial;
            return;
          }
          clearPartialDownload(partial);
        }

        auto keepValidator = [&](const HttpResponse& response) {
          int status = response.statusCode;
          // A 206 continues the bytes the stored validator already describes, and an error answer
          // describes no file, so neither touches the sidecar.
          if (status == 206 || status < 200 || status > 299) return;
          std::error_code ec;
          if (auto v = resumeValidator(response)) {
            try {
              // Written when the response arrives rather than at the end, so that a break in
              // mid-body leaves a resumable pair. A failed write is swallowed, since the transfer
              // itself does not need the sidecar.
              writeFileAtomically(sidecar, *v);
            } catch (const std::exception&) {
            }
          } else {
            // The body is being rewritten, so a validator from the earlier bytes must not stay
            // beside it.
            fs::remove(sidecar, ec);
          }
        };
        // A hub that kept silent, or trickled, for a whole window and brought
        // less than a window's worth would do the same again: the error goes
        // out at once, and the operator can try again. One that was moving
        // before it stopped is resumed.
        const auto broughtLittle = [&] {
          // Counts only what this attempt added: a resume at 20000 that ends at 20500 brought 500
          // bytes. The minimum of 1 makes an attempt that added nothing count as little even when
          // minStallBytes is 0.
          return fileSize(partial) - offset < std::max<int64_t>(config.minStallBytes, 1);
        };
        HttpResponse response;
        try {
          response = streamDownload(request, partial, offset, path, config.minStallBytes, config.stallWindow,
                                    configuration, onProgress, keepValidator, cancel);
        } catch (const DownloadError& e) {
          // A resume answered from the wrong position cannot be spliced on.
          if (e.kind() == DownloadError::Kind::invalidArtifact) clearPartialDownload(partial);
          if (e.kind() == DownloadError::Kind::stalled && broughtLittle()) {
            throw RetryPolicy::Final(std::current_exception());
          }
          throw;
        } catch (const UrlError& e) {
          if (e.code() == UrlError::Code::timedOut && broughtLittle()) throw RetryPolicy::Final(std::current_exception());
          throw;
        }
        int status = response.statusCode;
        // The partial and its sidecar are left alone, so the attempt after the pause can resume.
        if (status == 429 || status == 503) {
          auto error = std::make_exception_ptr(DownloadError::rateLimited(
              status, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")"));
          if (auto hint = HFClient::retryAfter(response)) throw RetryPolicy::RetryAfterHint(error, *hint);
          std::rethrow_exception(error);
        }
        if (status == 416) {
          // Asking again for the same range would be refused again, so the next attempt must start
          // without a partial file.
          clearPartialDownload(partial);
          throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
        }
        if (status < 200 || status > 299) {
          throw DownloadError::downloadFailed(path, std::make_exception_ptr(HttpStatusError(status)));
        }
        try {
          validateDownloadedArtifact(partial, &response, path, expectedSize);
        } catch (const DownloadError&) {
          // A refused body must not remain, or the next attempt would resume on top of it. A body
          // of 49999 bytes where 50000 are expected is therefore fetched again from the start.
          clearPartialDownload(partial);
          throw;
        }
        std::error_code ec;
        // The caller moves only the partial file, so the sidecar has to go here or it would be
        // left behind.
        fs::remove(sidecar, ec);
        result = partial;
      },
      cancel);
  return result;
}

std::string FileDownloader::fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                      double minBackoff, const std::optional<SessionConfiguration>& configuration,
                                      const CancellationToken& cancel) {
  // Refuses before a request is built; the same check inside the retried function covers a switch
  // to offline mode between attempts.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
  HttpRequest request;
  request.url = url;
  request.timeout = kSmallRequestIdleSeconds;
  HFClient::addAuthorization(request);
  const SessionConfiguration& session = configuration ? *configuration : HFClient::session();
  return RetryPolicy::withRetryResult<std::string>(
      description, maxAttempts, minBackoff, componentLogger<"DownloadUtils">().category(),
      [&](int) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
        // Created per attempt, so a slow earlier attempt does not count against the next one.
        PaceWatch pace(kSmallRequestMinBytes, kSmallRequestWindowSeconds);
        std::pair<std::string, HttpResponse> fetched;
        try {
          fetched = fetchToMemory(request, session, cancel, &pace);
        } catch (const DownloadError& e) {
          // A hub that trickled the file for a whole window would again.
          if (e.kind() == DownloadError::Kind::stalled) throw RetryPolicy::Final(std::current_exception());
          throw;
        }
        auto& [body, response] = fetched;
        checkFetchedAttempt(body, response, description, "fetching");
        return body;
      },
      cancel);
}

}  // namespace voxlet::download
