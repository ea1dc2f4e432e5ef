/*
 * Checks the retry loop's attempt numbers, pauses and thrown errors, and both error classifiers. A
 * fixture swaps the pause for a recorder, so the table of failures runs without waiting; one test
 * puts the real pause back to show that cancelling wakes it. The classifier tests never pause and
 * so need no fixture.
 */
#include "voxlet/download/retry_policy.h"

#include <gtest/gtest.h>

#include <thread>

#include "voxlet/download/errors.h"

namespace voxlet::download {
namespace {

class RetryPolicyTest : public ::testing::Test {
 protected:
  // The lambda holds this and is stored process-wide, so TearDown has to clear it before the
  // fixture is destroyed. Its false return on a cancelled token makes withRetry throw
  // CancellationError.
  void SetUp() override {
    RetryPolicy::setSleeperForTesting([this](double s, const CancellationToken& cancel) {
      pauses.push_back(s);
      if (cancelDuringPause) cancel.cancel();
      return !cancel.isCancelled();
    });
  }
  void TearDown() override { RetryPolicy::setSleeperForTesting(nullptr); }
  std::vector<double> pauses;
  bool cancelDuringPause = false;
};

std::exception_ptr stalled() { return std::make_exception_ptr(DownloadError::stalled("f", 1)); }

TEST_F(RetryPolicyTest, BackoffHintsAndLastErrors) {
  struct Case {
    std::string name;
    int maxAttempts;
    std::vector<std::exception_ptr> failures;  // attempt i throws failures[i]; beyond: success
    std::vector<double> pauses;
    bool succeeds;
    std::optional<DownloadError::Kind> thrown;
  };
  // Wraps a retryable rate-limit error as an attempt would, so the kind a row expects is that of
  // the error inside.
  auto hint = [](double s) {
    return std::make_exception_ptr(
        RetryPolicy::RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "x")), s));
  };
  // The base is 1 second, so failure n is followed by a backoff of 2^(n-1) seconds. In the equal
  // and shorter rows the second backoff is 2, against hints of 2 and 0.5, and both pause for 2.
  // The exhausted row has four failures but three pauses, because nothing follows the last
  // attempt.
  std::vector<Case> cases{
      {"one attempt", 1, {stalled()}, {}, false, DownloadError::Kind::stalled},
      {"exponential", 4, {stalled(), stalled(), stalled()}, {1, 2, 4}, true, std::nullopt},
      {"exhausted", 4, {stalled(), stalled(), stalled(), stalled()}, {1, 2, 4}, false, DownloadError::Kind::stalled},
      {"hint capped", 2, {hint(45)}, {30}, true, std::nullopt},
      {"hint equal to backoff", 3, {stalled(), hint(2)}, {1, 2}, true, std::nullopt},
      {"hint shorter than backoff", 3, {stalled(), hint(0.5)}, {1, 2}, true, std::nullopt},
      {"hint on the last attempt is unwrapped", 1, {hint(3)}, {}, false, DownloadError::Kind::rateLimited},
      {"not retryable",
       4,
       {std::make_exception_ptr(DownloadError::modelNotFound("m"))},
       {},
       false,
       DownloadError::Kind::modelNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder belongs to the fixture, so without this a row would also see the pauses of
    // earlier rows.
    pauses.clear();
    int attempts = 0;
    std::optional<DownloadError::Kind> thrown;
    bool succeeded = false;
    try {
      RetryPolicy::withRetry("f", c.maxAttempts, 1.0, "test", [&](int attempt) {
        // Attempt numbers must start at 1 and rise by one, which is why attempt 1 reads
        // failures[0] below.
        EXPECT_EQ(attempt, ++attempts);
        if (static_cast<std::size_t>(attempt - 1) < c.failures.size()) std::rethrow_exception(c.failures[attempt - 1]);
      });
      succeeded = true;
    } catch (const DownloadError& e) {
      thrown = e.kind();
    } catch (const RetryPolicy::RetryAfterHint&) {
      ADD_FAILURE() << "a hint escaped";
    }
    EXPECT_EQ(succeeded, c.succeeds);
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(pauses, c.pauses);
  }
  EXPECT_THROW(RetryPolicy::withRetry("f", 0, 1.0, "test", [](int) {}), std::invalid_argument);
}

TEST_F(RetryPolicyTest, CancellingDuringAPauseEndsAtOnce) {
  cancelDuringPause = true;
  int attempts = 0;
  try {
    // Four attempts are allowed, but the recorder cancels the token in the first pause, so the
    // operation runs once.
    RetryPolicy::withRetry("f", 4, 1.0, "test", [&](int) {
      ++attempts;
      std::rethrow_exception(stalled());
    });
    FAIL();
  } catch (const CancellationError&) {
  }
  EXPECT_EQ(attempts, 1);
}

TEST_F(RetryPolicyTest, RealPauseWakesOnCancel) {
  // Removes the recorder so that the token's own sleepFor runs.
  RetryPolicy::setSleeperForTesting(nullptr);
  CancellationToken token;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // The first backoff is 20 seconds and the cancel comes after about 100 milliseconds, so the 5
  // second limit tells an early wake from a full wait. EXPECT_THROW is non-fatal, which keeps the
  // join reachable; destroying a joinable thread would terminate the process.
  EXPECT_THROW(RetryPolicy::withRetry(
                   "f", 2, 20.0, "test", [](int) { std::rethrow_exception(stalled()); }, token),
               CancellationError);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(RetryClassTest, WhatIsRetryable) {
  // Puts the status inside downloadFailed, the kind for which isRetryable looks at the cause.
  auto http = [](int status) {
    return std::make_exception_ptr(
        DownloadError::downloadFailed("p", std::make_exception_ptr(HttpStatusError(status))));
  };
  auto url = [](UrlError::Code code) { return std::make_exception_ptr(UrlError(code, "x")); };
  struct Case {
    std::string name;
    std::exception_ptr error;
    bool retryable;
  };
  // 599 and 600 sit on either side of the upper bound. The rate-limited row is retryable by its
  // kind; isRetryable does not read its 503.
  std::vector<Case> cases{
      {"500", http(500), true},
      {"599", http(599), true},
      {"404", http(404), false},
      {"600", http(600), false},
      {"timed out", url(UrlError::Code::timedOut), true},
      {"connection lost", url(UrlError::Code::networkConnectionLost), true},
      {"cannot connect", url(UrlError::Code::cannotConnectToHost), true},
      {"secure connection", url(UrlError::Code::secureConnectionFailed), true},
      {"cancelled", url(UrlError::Code::cancelled), false},
      {"certificate", url(UrlError::Code::serverCertificateUntrusted), false},
      {"redirects", url(UrlError::Code::httpTooManyRedirects), false},
      {"rate limited", std::make_exception_ptr(DownloadError::rateLimited(503, "m")), true},
      {"invalid artifact", std::make_exception_ptr(DownloadError::invalidArtifact("p", "r")), true},
      {"html listing", std::make_exception_ptr(DownloadError::htmlErrorResponse("p", "s")), true},
      {"offline", std::make_exception_ptr(DownloadError::networkDisabled("o")), false},
      {"missing", std::make_exception_ptr(DownloadError::modelMissing("r", {})), false},
      {"invalid response", std::make_exception_ptr(DownloadError::invalidResponse()), false},
      {"file error", std::make_exception_ptr(FileError(FileError::fileNoSuchFile, "p", "m")), false},
      {"task cancelled", std::make_exception_ptr(CancellationError()), false},
  };
  for (const auto& c : cases) EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.name;
}

TEST(RetryClassTest, CancellationIsFoundThroughUnderlyingErrors) {
  auto cancelled = std::make_exception_ptr(UrlError(UrlError::Code::cancelled, "x"));
  // Two layers make the walk pass through a and then b before it meets the cancelled UrlError.
  auto nested = std::make_exception_ptr(
      DownloadError::downloadFailed("a", std::make_exception_ptr(DownloadError::downloadFailed("b", cancelled))));
  EXPECT_TRUE(RetryPolicy::isCancellation(nested));
  EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(CancellationError())));
  EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(FileError(FileError::userCancelled, "", ""))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DownloadError::stalled("p", 1))));
  EXPECT_FALSE(RetryPolicy::isCancellation(nullptr));
}

}  // namespace
}  // namespace voxlet::download
