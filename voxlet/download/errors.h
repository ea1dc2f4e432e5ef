// The error types of the model download layer: the download errors with their
// user-facing messages, transport failures in the URL-loading classes, an HTTP
// status as an error, file errors of the cache checks, and the cancellation of a
// caller's work. Every type carries its message as what().
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxlet::download {

class DownloadError : public std::runtime_error {
 public:
  enum class Kind {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    stalled,
    networkDisabled,
    modelMissing,
    invalidResponse,
    // The hub's page cursor came back to a page already read: the listing
    // cannot be trusted to be whole.
    incompleteListing,
  };

  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();
  static DownloadError incompleteListing(std::string path, int pages);

  Kind kind() const { return kind_; }
  // The user-facing description (the same text as what()).
  std::string errorDescription() const { return what(); }

  int statusCode() const { return statusCode_; }
  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  const std::string& snippet() const { return snippet_; }
  const std::string& reason() const { return reason_; }
  const std::string& operation() const { return operation_; }
  const std::string& repo() const { return repo_; }
  double window() const { return window_; }
  const std::vector<std::string>& missing() const { return missing_; }
  std::exception_ptr underlying() const { return underlying_; }

 private:
  DownloadError(Kind kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}

  Kind kind_;
  int statusCode_ = 0;
  std::string path_, message_, snippet_, reason_, operation_, repo_;
  double window_ = 0;
  std::vector<std::string> missing_;
  std::exception_ptr underlying_;
};

// A transport failure, classified the way the retry policy reads it. The codes
// are the familiar URL-loading codes so that logs read the same everywhere.
class UrlError : public std::runtime_error {
 public:
  enum class Code : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
  };
  UrlError(Code code, std::string message, int curlCode = 0)
      : std::runtime_error(std::move(message)), code_(code), curlCode_(curlCode) {}
  Code code() const { return code_; }
  int curlCode() const { return curlCode_; }

 private:
  Code code_;
  int curlCode_;
};

// An HTTP status outside 2xx, as the underlying error of a failed download.
class HttpStatusError : public std::runtime_error {
 public:
  explicit HttpStatusError(int status);
  int status() const { return status_; }
  static constexpr const char* kDomain = "HTTP";

 private:
  int status_;
};

// A file error of the cache checks, with the familiar file error codes.
class FileError : public std::runtime_error {
 public:
  enum Code : int { fileNoSuchFile = 4, fileReadCorruptFile = 259, userCancelled = 3072 };
  FileError(int code, std::string path, std::string message)
      : std::runtime_error(std::move(message)), code_(code), path_(std::move(path)) {}
  int code() const { return code_; }
  const std::string& path() const { return path_; }

 private:
  int code_;
  std::string path_;
};

// The caller's work was cancelled (a task's cancellation check or sleep).
class CancellationError : public std::runtime_error {
 public:
  CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// The description of any error held in an exception_ptr.
std::string describe(std::exception_ptr error);

}  // namespace voxlet::download
