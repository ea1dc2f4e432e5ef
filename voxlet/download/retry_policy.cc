/*
 * Runs an operation with repeated attempts and sorts errors into those worth repeating and those
 * that end the run, with a separate check for cancellation. The retry loop takes the error out of
 * either carrier exception, classifies it, then pauses through the cancellation token or a
 * replacement sleeper. That sleeper is state shared by all calls and sits behind a mutex. Both
 * classifiers find an error's type by rethrowing and catching it.
 */
#include "voxlet/download/retry_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "voxlet/download/errors.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

std::mutex gSleeperMutex;
RetryPolicy::Sleeper gSleeper;

bool sleepPause(double seconds, const CancellationToken& cancel) {
  RetryPolicy::Sleeper sleeper;
  {
    // The function is copied under the lock and called after its release, so a long pause blocks
    // neither other downloads nor setSleeperForTesting.
    std::lock_guard lock(gSleeperMutex);
    sleeper = gSleeper;
  }
  if (sleeper) return sleeper(seconds, cancel);
  return cancel.sleepFor(seconds);
}

bool retryableUrlCode(UrlError::Code c) {
  switch (c) {
    case UrlError::Code::timedOut:
    case UrlError::Code::cannotFindHost:
    case UrlError::Code::cannotConnectToHost:
    case UrlError::Code::networkConnectionLost:
    case UrlError::Code::dnsLookupFailed:
    case UrlError::Code::resourceUnavailable:
    case UrlError::Code::notConnectedToInternet:
    case UrlError::Code::secureConnectionFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The base class is built first, so describe reads the pointer before it is moved from. A negative
// or NaN retryAfter becomes 0.
RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : std::runtime_error(describe(underlying)),
      underlying_(std::move(underlying)),
      retryAfter_(std::max(0.0, retryAfter)) {}

RetryPolicy::Final::Final(std::exception_ptr underlying)
    : std::runtime_error(describe(underlying)), underlying_(std::move(underlying)) {}

void RetryPolicy::setSleeperForTesting(Sleeper sleeper) {
  std::lock_guard lock(gSleeperMutex);
  gSleeper = std::move(sleeper);
}

void RetryPolicy::withRetry(const std::string& label, int maxAttempts, double minBackoff, const std::string& category,
                            const Attempt& operation, const CancellationToken& cancel) {
  if (maxAttempts < 1) throw std::invalid_argument("withRetry needs at least one attempt");
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr underlying;
    double hint = 0;
    try {
      operation(attempt);
      return;
    } catch (const RetryAfterHint& h) {
      underlying = h.underlying();
      hint = h.retryAfter();
    } catch (const Final& f) {
      // Leaves without asking isRetryable, so even a stalled error inside a Final gets no second
      // attempt.
      std::rethrow_exception(f.underlying());
    } catch (...) {
      underlying = std::current_exception();
    }
    // Errors from the catch-all are judged here too: a CancellationError thrown by the operation
    // is not retryable and leaves unchanged. The last attempt ends here without a pause.
    if (attempt == maxAttempts || !isRetryable(underlying)) std::rethrow_exception(underlying);
    // With minBackoff 1, attempts 1, 2 and 3 give 1, 2 and 4 seconds. The cap applies to the hint
    // alone: a hint of 45 counts as 30, while a backoff of 40 stays 40.
    double backoff = minBackoff * std::pow(2.0, attempt - 1);
    double cappedHint = std::min(hint, 30.0);
    double delay = backoff <= cappedHint ? cappedHint : backoff;
    // A pause that would outlast the person's wait only puts off the answer
    // they are owed now.
    if (const auto& wait = cancel.watch(); wait && delay >= wait->left()) std::rethrow_exception(underlying);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%.1f", delay);
    AppLogger(category).warning("Download attempt " + std::to_string(attempt) + " for " + label +
                                " failed: " + describe(underlying) + ". Retrying in " + formatted + "s" +
                                (backoff < cappedHint ? " (server Retry-After)" : "") + ".");
    if (!sleepPause(delay, cancel)) throw CancellationError();
  }
}

bool RetryPolicy::isRetryable(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const UrlError& e) {
    return retryableUrlCode(e.code());
  } catch (const DownloadError& e) {
    switch (e.kind()) {
      case DownloadError::Kind::rateLimited:
      case DownloadError::Kind::stalled:
      case DownloadError::Kind::invalidArtifact:
        return true;
      // An HTML page where a listing was expected is the hub's error page
      // (rate limit or outage): transient, never a reason to purge a cache.
      case DownloadError::Kind::htmlErrorResponse:
      case DownloadError::Kind::incompleteListing:
        return true;
      case DownloadError::Kind::downloadFailed: {
        // The wrapped cause decides: status 503 is retried, 404 is not. Any other cause, or none,
        // ends in false.
        try {
          if (e.underlying()) std::rethrow_exception(e.underlying());
        } catch (const HttpStatusError& h) {
          return h.status() >= 500 && h.status() <= 599;
        } catch (...) {
        }
        return false;
      }
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

// Walks inward through DownloadError and nested_exception layers until a type settles the answer.
// A null at any depth gives false, and so does meeting the same object twice, which stops a chain
// that loops back.
bool RetryPolicy::isCancellation(std::exception_ptr error) {
  std::set<const void*> seen;
  while (error) {
    std::exception_ptr next;
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      return true;
    } catch (const UrlError& e) {
      return e.code() == UrlError::Code::cancelled;
    } catch (const FileError& e) {
      return e.code() == FileError::userCancelled;
    } catch (const DownloadError& e) {
      if (!seen.insert(&e).second) return false;
      next = e.underlying();
    } catch (const std::nested_exception& n) {
      if (!seen.insert(&n).second) return false;
      next = n.nested_ptr();
    } catch (...) {
      return false;
    }
    error = next;
  }
  return false;
}

}  // namespace voxlet::download
