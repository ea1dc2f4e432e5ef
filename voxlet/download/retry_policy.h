// Whether a failed hub operation is worth another try, and running one with
// bounded retries, exponential backoff (no jitter) and the server's Retry-After
// hint capped at 30 seconds. Also tells, for any error of the package, whether
// it is a cancellation. Stateless apart from a sleeper that tests may replace.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "voxlet/download/cancellation.h"

namespace voxlet::download {

class RetryPolicy {
 public:
  // Carries a wait hint out of one attempt; withRetry always unwraps it.
  class RetryAfterHint : public std::runtime_error {
   public:
    RetryAfterHint(std::exception_ptr underlying, double retryAfter);
    std::exception_ptr underlying() const { return underlying_; }
    double retryAfter() const { return retryAfter_; }

   private:
    std::exception_ptr underlying_;
    double retryAfter_;
  };

  // Carries an error out of one attempt that another attempt would only
  // repeat (a hub that stayed silent, or trickled, for a whole window and
  // brought nothing): withRetry throws the error unwrapped at once.
  class Final : public std::runtime_error {
   public:
    explicit Final(std::exception_ptr underlying);
    std::exception_ptr underlying() const { return underlying_; }

   private:
    std::exception_ptr underlying_;
  };

  using Attempt = std::function<void(int attempt)>;

  // Runs `operation` until it returns, at most `maxAttempts` times (at least 1;
  // a smaller value throws std::invalid_argument before any attempt). Throws the
  // last or first non-retryable error unwrapped, or CancellationError when the
  // pause is cancelled. `category` names the caller's log category.
  static void withRetry(const std::string& label, int maxAttempts, double minBackoff, const std::string& category,
                        const Attempt& operation, const CancellationToken& cancel = CancellationToken());

  template <typename T>
  static T withRetryResult(const std::string& label, int maxAttempts, double minBackoff, const std::string& category,
                           const std::function<T(int)>& operation,
                           const CancellationToken& cancel = CancellationToken()) {
    std::optional<T> result;
    withRetry(
        label, maxAttempts, minBackoff, category, [&](int attempt) { result = operation(attempt); }, cancel);
    return std::move(*result);
  }

  static bool isRetryable(std::exception_ptr error);
  static bool isCancellation(std::exception_ptr error);

  // The pause between attempts: returns false when cancelled. Replaceable so
  // that tests observe the pauses without waiting them out.
  using Sleeper = std::function<bool(double seconds, const CancellationToken& cancel)>;
  static void setSleeperForTesting(Sleeper sleeper);
};

}  // namespace voxlet::download
