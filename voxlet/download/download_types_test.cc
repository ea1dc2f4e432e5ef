/*
 * Pins the exact user-facing text of the download errors, the default download settings and the
 * arithmetic of the progress reporters. The progress tests collect what a reporter hands to its
 * handler and compare the fractions: ProgressReporter follows one file inside a larger plan, while
 * ConcurrentProgress adds up several files that move at once.
 */
#include "voxlet/download/download_types.h"

#include <gtest/gtest.h>

#include "voxlet/download/errors.h"

namespace voxlet::download {
namespace {

// The text is compared as a whole, so a change of wording in the error factories must be made here
// too. Edge cases in the table: a window of 90.9 is cut to 90, not rounded, and an empty list of
// missing models leaves the text ending after the colon and blank.
TEST(DownloadErrorTest, Descriptions) {
  struct Case {
    DownloadError error;
    std::string text;
  };
  std::vector<Case> cases{
      {DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)"),
       "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
      {DownloadError::downloadFailed("a/b.bin", std::make_exception_ptr(HttpStatusError(404))),
       "Failed to download a/b.bin: The operation couldn\u2019t be completed. (HTTP error 404.)"},
      {DownloadError::modelNotFound("E.mlmodelc"), "Model file not found: E.mlmodelc"},
      {DownloadError::htmlErrorResponse("sub", "<html>"),
       "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
      {DownloadError::invalidArtifact("w.bin", "empty file"),
       "Downloaded artifact for w.bin is invalid (empty file); refusing to cache it."},
      {DownloadError::stalled("w.bin", 120),
       "Download of w.bin stalled (no meaningful progress for 120s); cancelled for retry."},
      {DownloadError::stalled("w.bin", 90.9),
       "Download of w.bin stalled (no meaningful progress for 90s); cancelled for retry."},
      {DownloadError::networkDisabled("download(x)"), "Voxlet offline mode: download(x) blocked"},
      {DownloadError::modelMissing("vad", {}), "Voxlet offline mode: required models missing for vad: "},
      {DownloadError::modelMissing("vad", {"a", "b"}), "Voxlet offline mode: required models missing for vad: a, b"},
      {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription(), c.text);
  // The same floor of about 8.7 KB/s as a mebibyte in two minutes, over 20 s.
  EXPECT_EQ(DownloadConfig::defaultConfig(), (DownloadConfig{1800, 174762, 20, 4}));
}

TEST(ProgressReporterTest, FollowsTheBytesOfOneFileAtATime) {
  std::vector<DownloadProgress> seen;
  ProgressReporter reporter{[&](const DownloadProgress& p) { seen.push_back(p); }, 0.5};
  // Without a handler there is no callback at all, so code that receives one has to test it for
  // null.
  EXPECT_EQ(ProgressReporter{}.liveBytesCallback(0, 10, 0, 1), nullptr);
  // A plan of zero bytes gives nothing to divide by, so the call reports nothing.
  reporter.liveBytesCallback(0, 0, 0, 1)(600, 1000);
  EXPECT_TRUE(seen.empty());
  // 600 of 1000 planned bytes is 0.6, scaled by the reporter's share of 0.5 to 0.3.
  reporter.liveBytesCallback(0, 1000, 2, 5)(600, 1000);
  reporter.liveBytesCallback(500, 1000, 3, 5)(900, 1000);  // beyond the plan: capped
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_DOUBLE_EQ(seen[0].fractionCompleted, 0.3);
  EXPECT_EQ(seen[0].phase, DownloadPhase::downloading(2, 5));
  EXPECT_DOUBLE_EQ(seen[1].fractionCompleted, 0.5);
}

TEST(ConcurrentProgressTest, NeverGoesBackAndCountsFilesWithoutSizes) {
  std::vector<double> seen;
  ProgressReporter reporter{[&](const DownloadProgress& p) { seen.push_back(p.fractionCompleted); }, 1.0};
  ConcurrentProgress bytes(reporter, 1000, 3);
  auto a = bytes.liveBytesCallback(0);
  auto b = bytes.liveBytesCallback(1);
  a(100, 0);
  b(300, 0);
  // The byte sum falls from 400 to 300 here, yet the report stays at 0.4.
  a(0, 0);  // the first file starts again
  EXPECT_EQ(seen, (std::vector<double>{0.1, 0.4, 0.4}));
  EXPECT_EQ(bytes.finishFile(0, 100), 1);

  seen.clear();
  ConcurrentProgress counts(reporter, 0, 4);
  // With no planned bytes the byte callback stays silent, and progress moves by whole files: one
  // of four is 0.25.
  counts.liveBytesCallback(0)(50, 0);
  for (int i = 0; i < 4; ++i) counts.finishFile(i, -1);
  EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));

  seen.clear();
  // With neither bytes nor files planned, finishing reports 1.0 instead of dividing by zero.
  ConcurrentProgress none(reporter, 0, 0);
  none.finishFile(0, 0);
  EXPECT_EQ(seen, std::vector<double>{1.0});
  EXPECT_EQ(ConcurrentProgress(ProgressReporter{}, 10, 1).liveBytesCallback(0), nullptr);
}

}  // namespace
}  // namespace voxlet::download
