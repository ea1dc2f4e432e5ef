/*
 * Drives the lister end to end through the fixture's list(), which joins listTree to the standard
 * page fetch and talks to a fake hub. Each test first fills that hub with files, then may queue or
 * pin scripted answers, and last checks the returned files or the error's kind. The requests the
 * hub recorded, and in one test the pauses between attempts, show how the result was reached. That
 * is how a test tells a failure that is retried from one that ends the walk at once.
 */
#include "voxlet/download/hf_tree_lister.h"

#include <gtest/gtest.h>

#include "voxlet/download/errors.h"
#include "voxlet/download/testing/hub_test_support.h"

namespace voxlet::download {
namespace {

using testing::FakeHub;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// The expected request path and the offline message further down spell this name out, so they
// change with it.
constexpr const char* kListerRepo = "Voxworks/list-coreml";

class TreeListerTest : public testing::HubTest {
 protected:
  // An empty include becomes one that accepts everything, so a test passes a rule only when the
  // rule is what it checks.
  std::vector<RemoteFile> list(const std::string& start = "", HFTreeLister::Include include = nullptr) {
    if (!include) include = [](const std::string&, bool) { return true; };
    return HFTreeLister::listTree(kListerRepo, "main", start, include, HFTreeLister::fetch(HFClient::session()));
  }
  std::vector<RecordedRequest> treeRequests() { return hub.requestsTo("/api/models/"); }
};

TEST_F(TreeListerTest, WalksPagesAndFoldersDepthFirstInPageOrder) {
  hub.setPageSize(2);
  hub.addFile(kListerRepo, "main", "a.json", "1");
  hub.addFile(kListerRepo, "main", "b.mlmodelc/coremldata.bin", "22");
  hub.addFile(kListerRepo, "main", "b.mlmodelc/weights/w.bin", "333");
  hub.addFile(kListerRepo, "main", "c.txt", "4444");
  hub.addFile(kListerRepo, "main", "skip/x.bin", "5");
  // Refuses just the folder entry "skip"; every file and every other folder passes.
  auto files = list("", [](const std::string& path, bool folder) { return !(folder && path == "skip"); });
  EXPECT_EQ(files,
            (std::vector<RemoteFile>{
                {"a.json", 1}, {"b.mlmodelc/coremldata.bin", 2}, {"b.mlmodelc/weights/w.bin", 3}, {"c.txt", 4}}));
  // A refused folder must not even be asked for: dropping its files after listing them would give
  // the same result but cost a request.
  for (const auto& r : treeRequests()) EXPECT_EQ(r.path().find("skip"), std::string::npos) << r.target;
  // Root: 4 entries, 2 a page; b.mlmodelc: 1 page; b.mlmodelc/weights: 1 page.
  EXPECT_EQ(treeRequests().size(), 4u);
  EXPECT_EQ(treeRequests()[0].path(), "/api/models/Voxworks/list-coreml/tree/main");
}

TEST_F(TreeListerTest, ReadsOnlyIntegerSizesAndSkipsMalformedEntries) {
  hub.addFile(kListerRepo, "main", "placeholder", "x");
  // The scripted body takes the place of the hub's own page, which is why "placeholder" is absent
  // from the expected list.
  hub.pushFault("/api/models/", testing::statusFault(200, {{"Content-Type", "application/json"}}, R"([
    {"type":"file","path":"no-size"},
    {"type":"file","path":"text-size","size":"12"},
    {"type":"file","path":"fraction","size":1.5},
    {"type":"file","path":"good","size":7},
    {"path":"no-type","size":3},
    {"type":"symlink","path":"other","size":3},
    {"type":"file","size":3}
  ])"));
  // A size that is missing, text or fractional keeps the file with size -1, while an entry without
  // a path, without a type or with a type other than "file" is dropped here.
  EXPECT_EQ(list(), (std::vector<RemoteFile>{{"no-size", -1}, {"text-size", -1}, {"fraction", -1}, {"good", 7}}));
}

TEST_F(TreeListerTest, TransientPageFailuresAreRetriedAndTheWalkCompletes) {
  hub.setPageSize(1);
  hub.addFile(kListerRepo, "main", "one.bin", "1");
  hub.addFile(kListerRepo, "main", "two.bin", "22");
  // First page: a passing 500, then an HTML error page; second page: rate limited with a hint.
  hub.pushFault("/tree/main", testing::statusFault(500));
  hub.pushFault("/tree/main", testing::htmlPageFault());
  // Passes the normal answer through but uses up a place in the queue: the first page succeeds on
  // its third request, and the 503 after it falls on the second page.
  hub.pushFault("/tree/main", [](const RecordedRequest&, ScriptedResponse normal) { return normal; });
  hub.pushFault("/tree/main", testing::statusFault(503, {{"Retry-After", "5"}}));
  EXPECT_EQ(list(), (std::vector<RemoteFile>{{"one.bin", 1}, {"two.bin", 2}}));
  // The two failures of the first page wait 1 s and then 2 s; the last pause is the 5 s named by
  // Retry-After.
  EXPECT_EQ(recordedPauses(), (std::vector<double>{1.0, 2.0, 5.0}));
}

// Runs one table of answers that never get better. The request count separates the two groups: 4
// means a first try and three more for a transient kind, 1 means the listing gave up at once. A
// 404 stays downloadFailed even when its page is HTML, so the status decides before the content
// type does.
TEST_F(TreeListerTest, FailuresThatCannotBeCuredEndTheListing) {
  hub.addFile(kListerRepo, "main", "one.bin", "1");
  struct Case {
    std::string name;
    FakeHub::Fault fault;
    DownloadError::Kind kind;
    int requests;
  };
  std::vector<Case> cases{
      {"json object", testing::statusFault(200, {}, "{\"error\":\"nope\"}"), DownloadError::Kind::invalidResponse, 1},
      {"array of non-objects", testing::statusFault(200, {}, "[1,2]"), DownloadError::Kind::invalidResponse, 1},
      {"html every time", testing::htmlPageFault(), DownloadError::Kind::htmlErrorResponse, 4},
      {"rate limited every time", testing::statusFault(429), DownloadError::Kind::rateLimited, 4},
      // A repository the hub does not have, its page in plain text or HTML.
      {"not found, plain text", testing::statusFault(404, {{"Content-Type", "text/plain"}}, "Not Found"),
       DownloadError::Kind::downloadFailed, 1},
      {"not found, an HTML page", testing::statusFault(404, {{"Content-Type", "text/html"}}, "<html>gone</html>"),
       DownloadError::Kind::downloadFailed, 1},
      {"forbidden, a JSON object", testing::statusFault(403, {}, "{\"error\":\"gated\"}"),
       DownloadError::Kind::downloadFailed, 1},
      {"not JSON at all", testing::statusFault(200, {}, "Not Found"), DownloadError::Kind::invalidResponse, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count below is per case, so requests of the case before must go first.
    hub.server().clearRequests();
    hub.setPermanentFault("/api/models/", c.fault);
    try {
      list();
      ADD_FAILURE() << "expected an error";
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      if (c.kind == DownloadError::Kind::rateLimited) {
        EXPECT_STREQ(e.what(), "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)");
      }
      // The words reach people: never the JSON parser's own.
      EXPECT_EQ(std::string(e.what()).find("json"), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      // Catches what is not a DownloadError, such as a parser's own exception, so that the case
      // fails by name and the remaining cases still run.
      ADD_FAILURE() << "not a download error: " << e.what();
    }
    EXPECT_EQ(static_cast<int>(treeRequests().size()), c.requests);
    hub.clearFaults();
  }
}

TEST_F(TreeListerTest, ARepeatingCursorIsAnIncompleteListingNotASuccess) {
  hub.setPageSize(1);
  hub.addFile(kListerRepo, "main", "one.bin", "1");
  hub.addFile(kListerRepo, "main", "two.bin", "2");
  hub.addFile(kListerRepo, "main", "three.bin", "3");
  // The second page points back to itself.
  hub.setPermanentFault("/tree/main", [this](const RecordedRequest& r, ScriptedResponse normal) {
    // The first page's address has no cursor and keeps its proper link; the second page, at
    // cursor=1, names itself as the next.
    if (r.target.find("cursor=1") != std::string::npos) {
      normal.setHeader("Link", "<" + hub.baseURL() + r.target + ">; rel=\"next\"");
    }
    return normal;
  });
  try {
    list();
    FAIL() << "expected incompleteListing";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::incompleteListing);
    // The error is retryable as a whole, since a new listing may get sound links.
    EXPECT_TRUE(RetryPolicy::isRetryable(std::make_exception_ptr(e)));
  }
  // Two requests prove that the repeated address was recognised before it was fetched again.
  EXPECT_EQ(treeRequests().size(), 2u);
}

TEST_F(TreeListerTest, OfflineModeRefusesBeforeAnyRequest) {
  HFClient::setOfflineMode(true);
  try {
    list("sub");
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
    // The message carries the path with the starting folder "sub" joined on, so it shows which
    // listing was blocked.
    EXPECT_STREQ(e.what(), "Voxlet offline mode: listTree(/api/models/Voxworks/list-coreml/tree/main/sub) blocked");
  }
  EXPECT_TRUE(hub.server().requests().empty());
}

}  // namespace
}  // namespace voxlet::download
