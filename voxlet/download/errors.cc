/*
 * Builds the download errors and turns any held exception into text. Each DownloadError factory
 * composes the full message first, hands it to the private constructor together with the kind, and
 * then stores the parts that the accessors return. describe supplies the text of an underlying
 * error, which downloadFailed embeds in its own message.
 */
#include "voxlet/download/errors.h"

#include <cmath>

namespace voxlet::download {

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  // The message has to be composed before the argument is moved into its field, because a
  // moved-from string has no dependable content. The other factories that move their arguments
  // keep the same order.
  DownloadError e(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
  e.statusCode_ = statusCode;
  e.message_ = std::move(message);
  return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  // The cause is flattened into the text here and also kept as an exception_ptr, so callers can
  // still rethrow it and look at its type.
  DownloadError e(Kind::downloadFailed, "Failed to download " + path + ": " + describe(underlying));
  e.path_ = std::move(path);
  e.underlying_ = std::move(underlying);
  return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError e(Kind::modelNotFound, "Model file not found: " + path);
  e.path_ = std::move(path);
  return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError e(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                               " (rate limit or server issue): " + snippet);
  e.path_ = std::move(path);
  e.snippet_ = std::move(snippet);
  return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError e(Kind::invalidArtifact,
                  "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
  e.path_ = std::move(path);
  e.reason_ = std::move(reason);
  return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
  // Converting an infinite or NaN window to an integer is undefined, hence the check and the "?".
  // A finite window is cut to whole seconds, 90.9 to "90", while window_ keeps the exact value.
  std::string seconds = std::isfinite(window) ? std::to_string(static_cast<long long>(std::trunc(window))) : "?";
  DownloadError e(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " + seconds +
                                     "s); cancelled for retry.");
  e.path_ = std::move(path);
  e.window_ = window;
  return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError e(Kind::networkDisabled, "Voxlet offline mode: " + operation + " blocked");
  e.operation_ = std::move(operation);
  return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  std::string joined;
  // The separator goes before every name but the first: {"a", "b"} gives "a, b", and an empty list
  // gives an empty string.
  for (std::size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
  DownloadError e(Kind::modelMissing, "Voxlet offline mode: required models missing for " + repo + ": " + joined);
  e.repo_ = std::move(repo);
  e.missing_ = std::move(missing);
  return e;
}

DownloadError DownloadError::invalidResponse() {
  return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

DownloadError DownloadError::incompleteListing(std::string path, int pages) {
  DownloadError e(Kind::incompleteListing, "Listing of " + path +
                                               " is incomplete: the hub's page cursor repeats after " +
                                               std::to_string(pages) + " page(s).");
  e.path_ = std::move(path);
  return e;
}

HttpStatusError::HttpStatusError(int status)
    : std::runtime_error("The operation couldn\u2019t be completed. (HTTP error " + std::to_string(status) + ".)"),
      status_(status) {}

std::string describe(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined, so null is answered before the try. Rethrowing
  // is the standard way to reach the held exception, and one not derived from std::exception has
  // no what() to return.
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace voxlet::download
