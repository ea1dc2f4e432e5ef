/*
 * Drives FileDownloader against a scripted hub and checks three things together: the requests the
 * hub saw, the pauses between attempts and the files left on disk. A table of fault cases covers
 * how a download starts, breaks, resumes or gives up; single tests after it cover redirects,
 * tokens, cancellation, progress and fetchData. Faults are queued before the call under test and
 * used up one per matching request, after which the hub answers normally.
 */
#include "voxlet/download/file_downloader.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet::download {
namespace {

using testing::FakeHub;
using testing::HubValidator;
using testing::RecordedRequest;
using testing::ScriptedResponse;

constexpr const char* kRepo = "Voxworks/test-coreml";
constexpr const char* kPath = "Encoder.mlmodelc/weights/weight.bin";
constexpr std::size_t kSize = 50000;
// Smaller than kSize, so a resume from here has 30000 bytes left to fetch.
constexpr std::size_t kPartial = 20000;

// What lies beside the partial file at the start: no sidecar, one holding only whitespace, the
// hub's present ETag, or a tag the hub does not know.
enum class Sidecar { none, empty, current, stale };

// One row of the table. The defaults describe a clean disk and a healthy hub, so a row names only
// what differs. Ranges and ifRanges hold one entry per expected request, nullopt meaning that the
// header is absent, and so also fix the number of requests.
struct FaultCase {
  std::string name;
  // Set-up on disk and at the hub.
  std::size_t partialBytes = 0;
  Sidecar sidecar = Sidecar::none;
  HubValidator validator = HubValidator::strongETag;
  bool redirect = false;
  std::vector<FakeHub::Fault> faults = {};
  // What must follow.
  std::optional<DownloadError::Kind> error = std::nullopt;
  std::vector<std::optional<std::string>> ranges = {};    // Range of each file request, in order
  std::vector<std::optional<std::string>> ifRanges = {};  // "etag" stands for the file's current ETag
  std::vector<double> pauses = {};
  // Read only for rows that expect an error; after a success the partial file must be gone in any
  // case.
  bool partialKept = false;
};

FakeHub::Fault wrongRangeStart() {
  // A 206 whose range starts at 0 although the client asked to continue.
  return [](const RecordedRequest&, ScriptedResponse normal) {
    std::size_t total = normal.data->size();
    normal.offset = 0;
    normal.length = total;
    // For the 50000-byte file this reads "bytes 0-49999/50000". Appending that body to the 20000
    // bytes on disk would give 70000 bytes of mixed content, so the client has to notice the wrong
    // start.
    normal.setHeader("Content-Range", "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total));
    return normal;
  };
}

// Found by GoogleTest through argument-dependent lookup, so that a failing case is shown by its
// name instead of a dump of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A row that recovers lists one more request than it has faults, the last being the healthy one.
// Pauses double from 1 second (1, 2, 4) unless Retry-After sets them, and a hint of 45 is capped
// at 30. A 404 ends the download after one request, while an HTML page at status 200 is retried
// until the four attempts are used up.
std::vector<FaultCase> faultCases() {
  using testing::dropAfterFault;
  using testing::htmlPageFault;
  using testing::shortBodyFault;
  using testing::stallAfterFault;
  using testing::statusFault;
  // The Range header expected whenever a partial of kPartial bytes is resumed.
  const std::string from20000 = "bytes=20000-";
  return {
      {.name = "fresh_download", .ranges = {std::nullopt}, .ifRanges = {std::nullopt}},
      {.name = "resume_with_strong_validator",
       .partialBytes = kPartial,
       .sidecar = Sidecar::current,
       .ranges = {from20000},
       .ifRanges = {"etag"}},
      {.name = "stale_validator_restarts_whole_file",
       .partialBytes = kPartial,
       .sidecar = Sidecar::stale,
       .ranges = {from20000},
       .ifRanges = {"\"old\""}},
      {.name = "partial_without_validator_starts_over",
       .partialBytes = kPartial,
       .ranges = {std::nullopt},
       .ifRanges = {std::nullopt}},
      {.name = "partial_with_empty_validator_starts_over",
       .partialBytes = kPartial,
       .sidecar = Sidecar::empty,
       .ranges = {std::nullopt},
       .ifRanges = {std::nullopt}},
      {.name = "complete_partial_needs_no_request", .partialBytes = kSize, .sidecar = Sidecar::current},
      {.name = "drop_mid_body_resumes_where_it_broke",
       .faults = {dropAfterFault(30000)},
       .ranges = {std::nullopt, "bytes=30000-"},
       .ifRanges = {std::nullopt, "etag"},
       .pauses = {1.0}},
      {.name = "drop_with_weak_etag_restarts",
       .validator = HubValidator::weakETag,
       .faults = {dropAfterFault(30000)},
       .ranges = {std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt},
       .pauses = {1.0}},
      {.name = "drop_with_weak_etag_resumes_on_last_modified",
       .validator = HubValidator::weakETagAndLastModified,
       .faults = {dropAfterFault(30000)},
       .ranges = {std::nullopt, "bytes=30000-"},
       .ifRanges = {std::nullopt, "Wed, 21 Oct 2026 07:28:00 GMT"},
       .pauses = {1.0}},
      {.name = "stall_is_cut_and_resumed",
       .faults = {stallAfterFault(12000)},
       .ranges = {std::nullopt, "bytes=12000-"},
       .ifRanges = {std::nullopt, "etag"},
       .pauses = {1.0}},
      {.name = "rate_limit_with_retry_after_seconds",
       .faults = {statusFault(503, {{"Retry-After", "7"}})},
       .ranges = {std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt},
       .pauses = {7.0}},
      {.name = "rate_limit_hint_is_capped",
       .faults = {statusFault(429, {{"Retry-After", "45"}})},
       .ranges = {std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt},
       .pauses = {30.0}},
      {.name = "rate_limit_keeps_the_partial_file",
       .partialBytes = kPartial,
       .sidecar = Sidecar::current,
       .faults = {statusFault(429)},
       .ranges = {from20000, from20000},
       .ifRanges = {"etag", "etag"},
       .pauses = {1.0}},
      {.name = "not_found_fails_at_once",
       .faults = {statusFault(404, {}, "{\"error\":\"Entry not found\"}")},
       .error = DownloadError::Kind::downloadFailed,
       .ranges = {std::nullopt},
       .ifRanges = {std::nullopt}},
      {.name = "server_error_is_retried",
       .faults = {statusFault(500), statusFault(502)},
       .ranges = {std::nullopt, std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt, std::nullopt},
       .pauses = {1.0, 2.0}},
      {.name = "html_page_at_200_exhausts_attempts",
       .faults = {htmlPageFault(), htmlPageFault(), htmlPageFault(), htmlPageFault()},
       .error = DownloadError::Kind::invalidArtifact,
       .ranges = {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       .pauses = {1.0, 2.0, 4.0}},
      {.name = "short_body_is_refused_and_fetched_again",
       .faults = {shortBodyFault(kSize - 1)},
       .ranges = {std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt},
       .pauses = {1.0}},
      {.name = "empty_body_is_refused_and_fetched_again",
       .faults = {shortBodyFault(0)},
       .ranges = {std::nullopt, std::nullopt},
       .ifRanges = {std::nullopt, std::nullopt},
       .pauses = {1.0}},
      {.name = "range_not_satisfiable_clears_and_restarts",
       .partialBytes = kPartial,
       .sidecar = Sidecar::current,
       .faults = {statusFault(416, {{"Content-Range", "bytes */50000"}})},
       .ranges = {from20000, std::nullopt},
       .ifRanges = {"etag", std::nullopt},
       .pauses = {1.0}},
      {.name = "partial_content_from_the_wrong_offset_is_not_spliced",
       .partialBytes = kPartial,
       .sidecar = Sidecar::current,
       .faults = {wrongRangeStart()},
       .ranges = {from20000, std::nullopt},
       .ifRanges = {"etag", std::nullopt},
       .pauses = {1.0}},
  };
}

// The hub fixture is already a test class, so the parameter comes in through WithParamInterface
// rather than TestWithParam, which would bring a second test base.
class FileDownloaderFaults : public testing::HubTest, public ::testing::WithParamInterface<FaultCase> {};

// Prepares disk and hub from the row, runs ensure once, then compares the outcome, the headers of
// each request, the pauses and the remaining files.
TEST_P(FileDownloaderFaults, RequestsAndDiskMatchTheCase) {
  const FaultCase& c = GetParam();
  ::setenv("HF_TOKEN", "table-token", 1);
  const std::string content = testing::payload(kSize, 7);
  hub.addFile(kRepo, "main", kPath, content, {.validator = c.validator, .redirect = c.redirect});
  // Pushed in row order, so the first fault meets the first request to a resolve address.
  for (const auto& f : c.faults) hub.pushFault("/resolve/", f);
  // Read back from the hub once the file is added, since the tag is not known when the table is
  // built; this is why rows write "etag" in its place.
  const std::string etag = hub.etagOf(kRepo, "main", kPath);

  const auto dest = root / "repo" / kPath;
  auto partial = dest;
  partial += ".partial";
  auto sidecar = partial;
  sidecar += ".etag";
  // A true prefix of the content, so a correct resume yields the exact file and any wrong splice
  // shows up in the final comparison.
  if (c.partialBytes > 0) testing::writeFile(partial, content.substr(0, c.partialBytes));
  // The newline is deliberate: the downloader must trim it, or the If-Range it sends would not
  // equal the tag.
  if (c.sidecar == Sidecar::current) testing::writeFile(sidecar, etag + "\n");
  if (c.sidecar == Sidecar::stale) testing::writeFile(sidecar, "\"old\"");
  // Whitespace only, which reads back as an empty validator and not as a missing one.
  if (c.sidecar == Sidecar::empty) testing::writeFile(sidecar, "  \n");

  DownloadConfig config;
  // The scripted stall comes after 12000 bytes, well above this minimum, so the attempt counts as
  // one that was moving and is resumed. With less than 1024 bytes the stall would be final.
  config.minStallBytes = 1024;
  // Long enough that a loaded machine never starves a healthy transfer into
  // a stall of its own; only the scripted stall may be cut.
  config.stallWindow = 2;
  // Stays empty when ensure succeeds, so a single comparison covers both the rows that expect an
  // error and those that do not.
  std::optional<DownloadError::Kind> error;
  try {
    auto outcome = FileDownloader::ensure({kPath, static_cast<int64_t>(kSize)}, kRepo, dest, "main", false, config,
                                          std::nullopt, nullptr);
    EXPECT_EQ(outcome, FileDownloader::Outcome::downloaded);
  } catch (const DownloadError& e) {
    error = e.kind();
  }
  EXPECT_EQ(error, c.error);

  auto seen = hub.requestsTo(kPath);
  std::vector<std::optional<std::string>> ranges, ifRanges;
  for (const auto& r : seen) {
    ranges.push_back(r.header("Range"));
    auto ir = r.header("If-Range");
    // Translates the real tag back to the placeholder used in the table; other values, such as the
    // stale tag or a date, are compared as sent.
    ifRanges.push_back(ir && *ir == etag ? std::optional<std::string>("etag") : ir);
    EXPECT_EQ(r.header("Authorization"), "Bearer table-token");
    // Offsets and the expected size count the file's plain bytes, which a compressed answer would
    // upset.
    EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt);
  }
  EXPECT_EQ(ranges, c.ranges);
  EXPECT_EQ(ifRanges, c.ifRanges);
  EXPECT_EQ(recordedPauses(), c.pauses);

  if (!c.error) {
    EXPECT_EQ(testing::readFile(dest), content);
    EXPECT_FALSE(std::filesystem::exists(partial));
    // A successful download cleans up after itself; a leftover sidecar would describe a body that
    // has been moved away.
    EXPECT_FALSE(std::filesystem::exists(sidecar));
  } else {
    EXPECT_FALSE(std::filesystem::exists(dest));
    // Even on failure the destination must not exist, because its mere presence would make the
    // next ensure report the file as already there.
    EXPECT_EQ(std::filesystem::exists(partial), c.partialKept);
  }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FileDownloaderFaults, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return info.param.name; });

using FileDownloaderTest = testing::HubTest;

TEST_F(FileDownloaderTest, RedirectKeepsRangeAndTakesTheValidatorFromTheFinalAnswer) {
  const std::string content = testing::payload(kSize, 3);
  hub.addFile(kRepo, "main", kPath, content, {.redirect = true});
  // The fault sits on the address the redirect leads to, so the first answer passes and the body
  // breaks after 25000 bytes.
  hub.pushFault("/cdn/", testing::dropAfterFault(25000));
  const auto dest = root / "m" / "w.bin";
  FileDownloader::ensure({kPath, static_cast<int64_t>(kSize)}, kRepo, dest, "main", false, {}, std::nullopt, nullptr);
  EXPECT_EQ(testing::readFile(dest), content);

  auto seen = hub.server().requests();
  // A retry goes back to the original address instead of reusing the redirect target, hence two
  // requests per attempt.
  ASSERT_EQ(seen.size(), 4u);  // resolve, cdn (dropped), resolve, cdn (resumed)
  EXPECT_NE(seen[0].path().find("/resolve/main/"), std::string::npos);
  EXPECT_EQ(seen[1].path().rfind("/cdn/", 0), 0u);
  EXPECT_EQ(seen[2].header("Range"), "bytes=25000-");
  // The range has to survive the redirect, since the second address is the one that serves the
  // body.
  EXPECT_EQ(seen[3].header("Range"), "bytes=25000-");
  // The validator stored after the first answer is the one the final address gave.
  EXPECT_EQ(seen[3].header("If-Range"), hub.etagOf(kRepo, "main", kPath));
}

TEST_F(FileDownloaderTest, EveryRequestCarriesTheFirstTokenThatIsSet) {
  ::setenv("HUGGING_FACE_HUB_TOKEN", "second", 1);
  ::setenv("HUGGINGFACEHUB_API_TOKEN", "third", 1);
  hub.addFile(kRepo, "main", "a b/c.json", "{\"k\":1}");
  // The failure forces a second request, which shows that a retry carries the token too.
  hub.pushFault("/resolve/", testing::statusFault(500));
  const auto dest = root / "c.json";
  // The size given is the 7 bytes of the JSON text; any other positive number would make the size
  // check refuse it.
  FileDownloader::ensure({"a b/c.json", 7}, kRepo, dest, "main", false, {}, std::nullopt, nullptr);
  auto seen = hub.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Authorization"), "Bearer second");
    // The blank in the path is percent-encoded.
    EXPECT_NE(r.target.find("/resolve/main/a%20b/c.json"), std::string::npos) << r.target;
  }
  ::setenv("HF_TOKEN", "", 1);
  // Without this, ensure would find the file in place and send no request to look at.
  std::filesystem::remove(dest);
  FileDownloader::ensure({"a b/c.json", 7}, kRepo, dest, "main", false, {}, std::nullopt, nullptr);
  // HF_TOKEN is now set but empty, and it still wins over the two other variables: being set is
  // what counts, not having a value.
  EXPECT_EQ(hub.server().requests().back().header("Authorization"), "Bearer ");
}

TEST_F(FileDownloaderTest, RetryAfterAsAnHttpDateSetsThePause) {
  hub.addFile(kRepo, "main", "f.bin", testing::payload(100, 1));
  // Twenty seconds lies below the 30-second cap on hints, so the pause reflects the date itself.
  std::time_t when = std::time(nullptr) + 20;
  std::tm tm{};
  // HTTP dates are given in GMT, so local time would shift the pause by the zone offset.
  gmtime_r(&when, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  hub.pushFault("/resolve/", testing::statusFault(429, {{"Retry-After", date}}));
  FileDownloader::ensure({"f.bin", 100}, kRepo, root / "f.bin", "main", false, {}, std::nullopt, nullptr);
  auto pauses = recordedPauses();
  ASSERT_EQ(pauses.size(), 1u);
  // The date has whole seconds and some time passes before it is read, so the pause may come out a
  // little under 20 but not over it.
  EXPECT_GE(pauses[0], 18.0);
  EXPECT_LE(pauses[0], 20.0);
}

TEST_F(FileDownloaderTest, PresentAndEmptyFilesNeedNoRequest) {
  const auto present = root / "present.bin";
  testing::writeFile(present, "x");
  // The file holds 1 byte while 999 are published, and it is still accepted: ensure looks only at
  // whether the path exists.
  EXPECT_EQ(FileDownloader::ensure({"present.bin", 999}, kRepo, present, "main", false, {}, std::nullopt, nullptr),
            FileDownloader::Outcome::alreadyPresent);
  // The sub folder does not exist yet, so the test also covers its creation for an empty file.
  const auto empty = root / "sub" / "empty.txt";
  EXPECT_EQ(FileDownloader::ensure({"empty.txt", 0}, kRepo, empty, "main", false, {}, std::nullopt, nullptr),
            FileDownloader::Outcome::createdEmpty);
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_TRUE(hub.server().requests().empty());
}

TEST_F(FileDownloaderTest, UnknownSizeAcceptsAnyRealBody) {
  hub.addFile(kRepo, "main", "vocab.json", "[1,2,3]");
  const auto dest = root / "vocab.json";
  // A size of -1 switches off the size comparison and lets an interrupted file resume at any
  // length; the checks for an empty or HTML body still apply.
  FileDownloader::ensure({"vocab.json", -1}, kRepo, dest, "main", false, {}, std::nullopt, nullptr);
  EXPECT_EQ(testing::readFile(dest), "[1,2,3]");
}

TEST_F(FileDownloaderTest, OfflineRefusesAfterMakingTheFolder) {
  HFClient::setOfflineMode(true);
  const auto dest = root / "deep" / "x.bin";
  try {
    FileDownloader::ensure({"x.bin", 10}, kRepo, dest, "main", false, {}, std::nullopt, nullptr);
    FAIL() << "expected networkDisabled";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
    EXPECT_STREQ(e.what(), "Voxlet offline mode: download(x.bin) blocked");
  }
  // ensure makes the parent folder before download checks the offline mode, so the folder stays
  // although the call is refused.
  EXPECT_TRUE(std::filesystem::is_directory(root / "deep"));
  EXPECT_TRUE(hub.server().requests().empty());
}

TEST_F(FileDownloaderTest, CancelStopsPromptlyAndKeepsPartialAndValidatorForTheNextRun) {
  const std::string content = testing::payload(kSize, 9);
  hub.addFile(kRepo, "main", kPath, content);
  hub.pushFault("/resolve/", testing::stallAfterFault(15000));
  const auto dest = root / "w.bin";
  CancellationToken cancel;
  // Cancels from a second thread, because ensure runs in the calling thread and sits in the
  // stalled transfer by then.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  std::exception_ptr error;
  try {
    FileDownloader::ensure({kPath, static_cast<int64_t>(kSize)}, kRepo, dest, "main", false, {}, std::nullopt, nullptr,
                           cancel);
  } catch (...) {
    error = std::current_exception();
  }
  // Joined before the first ASSERT, which may return from the test early; destroying a thread that
  // is still joinable ends the process.
  canceller.join();
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The stalled transfer would not end by itself this soon, so the bound shows that the token cut
  // it.
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  ASSERT_TRUE(error);
  EXPECT_TRUE(RetryPolicy::isCancellation(error));
  // A cancellation must go straight out, without a backoff pause or another attempt.
  EXPECT_TRUE(recordedPauses().empty());
  auto partial = dest;
  partial += ".partial";
  auto sidecar = partial;
  sidecar += ".etag";
  // Both halves of the resumable state must survive the cancellation: the 15000 bytes that arrived
  // and the tag that belongs to them.
  EXPECT_EQ(std::filesystem::file_size(partial), 15000u);
  EXPECT_EQ(testing::readFile(sidecar), hub.etagOf(kRepo, "main", kPath));

  // The second run has no token and picks up the files left by the first, asking for the remaining
  // 35000 bytes.
  FileDownloader::ensure({kPath, static_cast<int64_t>(kSize)}, kRepo, dest, "main", false, {}, std::nullopt, nullptr);
  EXPECT_EQ(testing::readFile(dest), content);
  EXPECT_EQ(hub.server().requests().back().header("Range"), "bytes=15000-");
}

TEST_F(FileDownloaderTest, ProgressStartsAtTheResumeOffsetAndReachesTheTotal) {
  const std::string content = testing::payload(kSize, 5);
  hub.addFile(kRepo, "main", kPath, content);
  const auto dest = root / "w.bin";
  auto partial = dest;
  partial += ".partial";
  testing::writeFile(partial, content.substr(0, kPartial));
  // Both the partial and a matching tag are needed; without the sidecar the downloader would drop
  // the 20000 bytes and report from zero.
  testing::writeFile(std::filesystem::path(partial.string() + ".etag"), hub.etagOf(kRepo, "main", kPath));
  std::vector<std::pair<int64_t, int64_t>> calls;
  FileDownloader::ensure({kPath, static_cast<int64_t>(kSize)}, kRepo, dest, "main", false, {}, std::nullopt,
                         [&](int64_t w, int64_t t) { calls.emplace_back(w, t); });
  ASSERT_FALSE(calls.empty());
  // Progress counts the whole file, not just this transfer, so the first report already lies above
  // the 20000 bytes on disk.
  EXPECT_GT(calls.front().first, static_cast<int64_t>(kPartial));
  EXPECT_EQ(calls.back(), std::make_pair(static_cast<int64_t>(kSize), static_cast<int64_t>(kSize)));
}

TEST_F(FileDownloaderTest, FetchDataChecksTheBodyAndRetries) {
  hub.addFile(kRepo, "main", "config.json", "{\"a\":1}");
  // Two faults in a row: the HTML page brings the ordinary first backoff of 1 second, and the 503
  // then sets its own pause of 3. The third request gets the real body.
  hub.pushFault("config.json", testing::htmlPageFault());
  hub.pushFault("config.json", testing::statusFault(503, {{"Retry-After", "3"}}));
  auto url = FileDownloader::fileURL(kRepo, "config.json", "main");
  EXPECT_EQ(FileDownloader::fetchData(url, "config", 4, 1.0, std::nullopt), "{\"a\":1}");
  EXPECT_EQ(recordedPauses(), (std::vector<double>{1.0, 3.0}));
  // A 404 is not retried, so this one fault is enough to make the call fail although attempts
  // remain.
  hub.pushFault("config.json", testing::statusFault(404));
  try {
    FileDownloader::fetchData(url, "config", 4, 1.0, std::nullopt);
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
  }
}

}  // namespace
}  // namespace voxlet::download
