#include "voxlet/download/model_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "voxlet/download/cancellation_scope.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/model_cache.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

using testing::RecordedRequest;
using testing::ScriptedResponse;

const std::string kVadRepo = "Voxworks/silero-vad-coreml";
const std::string kBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

class ModelHubTest : public testing::HubTest {
 protected:
  void publishVad(const std::string& revision = "main") {
    hub.addFile(kVadRepo, revision, kBundle + "/coremldata.bin", testing::payload(300, 1));
    hub.addFile(kVadRepo, revision, kBundle + "/model.mil", testing::payload(500, 2));
    hub.addFile(kVadRepo, revision, kBundle + "/weights/weight.bin", testing::payload(4000, 3));
    hub.addFile(kVadRepo, revision, "config.json", "{\"sample_rate\":16000}");
    hub.addFile(kVadRepo, revision, "README.md", "# not needed");
    hub.addFile(kVadRepo, revision, "Other.mlmodelc/coremldata.bin", testing::payload(10, 4));
  }

  fs::path vadFolder() { return root / "silero-vad-coreml"; }

  // The load step an engine would run: the bundle's shape and its weights.
  std::function<int()> vadLoad() {
    return [this] {
      ++loads;
      ModelCache::validateCompiledModelLayout(vadFolder() / kBundle, kBundle);
      if (!fs::exists(vadFolder() / kBundle / "weights" / "weight.bin")) {
        throw FileError(FileError::fileReadCorruptFile, "weight.bin", "model cannot be loaded: weights missing");
      }
      return 42;
    };
  }

  int loadVad(const ProgressHandler& progress = nullptr) {
    return ModelHub::loadWithRecovery<int>(Repo::vad, root, {kBundle}, std::nullopt, {}, progress, vadLoad());
  }

  std::atomic<int> loads{0};
};

TEST_F(ModelHubTest, ColdDownloadThenWarmStartWithoutAnyRequest) {
  publishVad();
  std::vector<DownloadProgress> reports;
  EXPECT_EQ(loadVad([&](const DownloadProgress& p) { reports.push_back(p); }), 42);
  EXPECT_EQ(testing::readFile(vadFolder() / kBundle / "weights" / "weight.bin"), testing::payload(4000, 3));
  EXPECT_TRUE(fs::exists(vadFolder() / "config.json"));
  EXPECT_FALSE(fs::exists(vadFolder() / "README.md"));
  EXPECT_FALSE(fs::exists(vadFolder() / "Other.mlmodelc"));
  EXPECT_FALSE(fs::exists(vadFolder() / ModelCache::kRevisionMarker));  // "main" has no marker
  EXPECT_TRUE(hub.requestsTo("Other.mlmodelc").empty());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
  }
  EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
  EXPECT_EQ(reports.back().phase, DownloadPhase::downloading(4, 4));

  hub.server().clearRequests();
  EXPECT_EQ(loadVad(), 42);
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_EQ(loads, 2);
}

TEST_F(ModelHubTest, AMissingBundleFileIsFetchedAgainAndAnUnloadableCacheIsPurgedOnce) {
  publishVad();
  loadVad();
  // The layout check sees a missing coremldata.bin: only that file is fetched again.
  fs::remove(vadFolder() / kBundle / "coremldata.bin");
  hub.server().clearRequests();
  EXPECT_EQ(loadVad(), 42);
  ASSERT_EQ(hub.requestsTo("/resolve/").size(), 1u);
  EXPECT_NE(hub.requestsTo("/resolve/")[0].path().find("coremldata.bin"), std::string::npos);

  // A deleted weight passes the layout check, fails the load, and leads to one
  // purge and a complete download.
  fs::remove(vadFolder() / kBundle / "weights" / "weight.bin");
  testing::writeFile(vadFolder() / "stray.txt", "left over");
  hub.server().clearRequests();
  loads = 0;
  EXPECT_EQ(loadVad(), 42);
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(hub.requestsTo("/resolve/").size(), 4u);
  EXPECT_FALSE(fs::exists(vadFolder() / "stray.txt"));
}

TEST_F(ModelHubTest, ALoadThatStillFailsAfterRecoveryIsThrownAndNotRetriedAgain) {
  publishVad();
  hub.removeFile(kVadRepo, "main", kBundle + "/weights/weight.bin");
  EXPECT_THROW(loadVad(), FileError);
  EXPECT_EQ(loads, 2);
}

// An engine loads its models without a token of its own; the work it runs in
// stops it through its thread's cancellation, wherever the load waits: in a
// retry pause (a hub that fails or cannot be reached), in a transfer that
// stalls, or on a listing that never answers. The real pauses run here.
TEST_F(ModelHubTest, ALoadGivenNoTokenStopsPromptlyWithTheCancellationOfItsThread) {
  struct Case {
    const char* where;
    std::function<void(testing::FakeHub&, testing::HubGate&)> fault;
  };
  const std::vector<Case> cases = {
      {"retry pause after a server error",
       [](testing::FakeHub& h, testing::HubGate&) { h.setPermanentFault("/resolve/", testing::statusFault(503)); }},
      {"stalled transfer",
       [](testing::FakeHub& h, testing::HubGate&) { h.setPermanentFault("/resolve/", testing::stallAfterFault(100)); }},
      {"listing that never answers",
       [](testing::FakeHub& h, testing::HubGate& gate) { h.setPermanentFault("/tree/", gate.fault()); }},
      {"retry pause after a refused connection", [](testing::FakeHub& h, testing::HubGate&) { h.server().stop(); }},
  };
  RetryPolicy::setSleeperForTesting(nullptr);
  publishVad();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    fs::remove_all(vadFolder());
    hub.clearFaults();
    testing::HubGate gate;
    c.fault(hub, gate);
    CancellationToken stop;
    std::exception_ptr error;
    std::atomic<bool> ended{false};
    std::thread work([&] {
      CancellationScope scope(stop);
      try {
        loadVad();
      } catch (...) {
        error = std::current_exception();
      }
      ended = true;
    });
    // Well into the wait: the first pause is a second long, the stall and
    // the listing hold until cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(ended) << "the load should still be waiting";
    const auto cancelled = std::chrono::steady_clock::now();
    stop.cancel();
    work.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(500));
    EXPECT_TRUE(RetryPolicy::isCancellation(error)) << describe(error);
    EXPECT_EQ(loads, 0);
    gate.open();
  }
  // Outside a scope a load takes no cancellation from anyone.
  EXPECT_FALSE(CancellationScope::current().isCancelled());
}

TEST_F(ModelHubTest, OfflineMakesNoRequestAndDeletesNothing) {
  publishVad();
  testing::writeFile(vadFolder() / "config.json", "{}");
  HFClient::setOfflineMode(true);
  try {
    loadVad();
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
    EXPECT_EQ(e.missing(), std::vector<std::string>{kBundle});
  }
  try {
    ModelHub::download(Repo::parakeetV3, root);
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_STREQ(e.what(), "Voxlet offline mode: download(parakeet-tdt-0.6b-v3-coreml) blocked");
  }
  EXPECT_THROW(ModelHub::downloadSubdirectory(Repo::lseendAmi, "optimized/ami", root), DownloadError);
  EXPECT_THROW(ModelHub::fetchFile(hub.baseURL() + "/x", "x", 2, 1.0), DownloadError);
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_TRUE(fs::exists(vadFolder() / "config.json"));
}

TEST_F(ModelHubTest, ListingOutagesAreTransientAndKeepCompletedFiles) {
  publishVad();
  loadVad();
  fs::remove(vadFolder() / kBundle / "coremldata.bin");
  for (const auto& fault : {testing::htmlPageFault(), testing::statusFault(502)}) {
    hub.setPermanentFault("/api/models/", fault);
    std::exception_ptr error;
    try {
      loadVad();
    } catch (...) {
      error = std::current_exception();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(ModelHub::triage(error), ModelHub::Triage::transient);
    EXPECT_TRUE(fs::exists(vadFolder() / kBundle / "weights" / "weight.bin"));
    EXPECT_TRUE(fs::exists(vadFolder() / "config.json"));
    hub.clearFaults();
  }
  EXPECT_EQ(loadVad(), 42);
}

TEST_F(ModelHubTest, AnIncompleteListingLeavesNoMarkerAndNoCompleteFolder) {
  ModelRegistry::setRevisionOverrides({{kVadRepo, "0123456789abcdef0123456789abcdef01234567"}});
  publishVad("0123456789abcdef0123456789abcdef01234567");
  hub.setPageSize(1);
  hub.setPermanentFault("/tree/", [this](const RecordedRequest& r, ScriptedResponse normal) {
    if (r.target.find("cursor=") != std::string::npos) {
      normal.setHeader("Link", "<" + hub.baseURL() + r.target + ">; rel=\"next\"");
    }
    return normal;
  });
  EXPECT_THROW(loadVad(), DownloadError);
  EXPECT_FALSE(fs::exists(vadFolder() / ModelCache::kRevisionMarker));
  EXPECT_EQ(loads, 0);
}

TEST_F(ModelHubTest, PinnedRevisionIsListedFetchedAndMarked) {
  const std::string pinned(kDiarizerPinnedRevision);
  const std::string repo = "Voxworks/speaker-diarization-coreml";
  for (const char* bundle : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}) {
    hub.addFile(repo, pinned, std::string(bundle) + "/coremldata.bin", testing::payload(64, 1));
  }
  ModelHub::download(Repo::diarizer, root);
  for (const auto& r : hub.server().requests()) {
    EXPECT_NE(r.path().find("/" + pinned), std::string::npos) << r.target;
  }
  EXPECT_EQ(testing::readFile(root / "speaker-diarization-coreml" / ModelCache::kRevisionMarker), pinned + "\n");
  EXPECT_TRUE(ModelCache::isCurrent(root / "speaker-diarization-coreml", pinned));
}

TEST_F(ModelHubTest, SubfolderRepositoryStoresWithoutThePrefixAndFindsRootFiles) {
  const std::string repo = "Voxworks/parakeet-realtime-eou-120m-coreml";
  for (const char* bundle : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
    hub.addFile(repo, "main", std::string("160ms/") + bundle + "/coremldata.bin", testing::payload(64, 2));
    hub.addFile(repo, "main", std::string("320ms/") + bundle + "/coremldata.bin", testing::payload(64, 3));
  }
  hub.addFile(repo, "main", "vocab.json", "{\"a\":0}");
  ModelHub::download(Repo::parakeetEou160, root);
  const fs::path target = root / "parakeet-eou-streaming" / "160ms";
  EXPECT_TRUE(fs::exists(target / "streaming_encoder.mlmodelc" / "coremldata.bin"));
  EXPECT_EQ(testing::readFile(target / "vocab.json"), "{\"a\":0}");
  EXPECT_FALSE(fs::exists(target / "160ms"));
  EXPECT_TRUE(hub.requestsTo("320ms").empty());
}

TEST_F(ModelHubTest, AMissingRequiredModelEndsTheRepositoryDownload) {
  publishVad();
  hub.removeFile(kVadRepo, "main", kBundle + "/coremldata.bin");
  hub.removeFile(kVadRepo, "main", kBundle + "/model.mil");
  hub.removeFile(kVadRepo, "main", kBundle + "/weights/weight.bin");
  try {
    ModelHub::download(Repo::vad, root);
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::modelNotFound);
    EXPECT_EQ(e.path(), kBundle);
  }
}

TEST_F(ModelHubTest, AuthenticatedFetchReturnsAnyStatusAndClearingIsQuiet) {
  ::setenv("HF_TOKEN", "t", 1);
  auto [body, response] = ModelHub::fetchWithAuth(hub.baseURL() + "/Voxworks/none/resolve/main/x.bin");
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_NE(body.find("Entry not found"), std::string::npos);
  EXPECT_EQ(hub.server().requests().back().header("Authorization"), "Bearer t");
  EXPECT_NO_THROW(ModelHub::clearCache(Repo::kokoro, root));
  publishVad();
  loadVad();
  ModelHub::clearCache(Repo::vad, root);
  EXPECT_FALSE(fs::exists(vadFolder()));
}

class SubdirectoryTest : public testing::HubTest {
 protected:
  // Counts the file transfers the hub is answering at once. Counted in the
  // answer, not by the hub's connections: a client may start its next
  // transfer the moment it has the last byte of one, before the hub's thread
  // for that one has let go. Once `meet(n)` is asked for, the next transfer
  // waits (up to 10 s) until n are inside, so overlap shows however slowly
  // a loaded machine starts them; a downloader that never overlaps still
  // shows one. Each answer then waits 80 ms, so transfers meant to overlap do.
  struct Transfers {
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    int wanted = 1;

    void meet(int count) {
      std::lock_guard guard(lock);
      most = 0;
      wanted = count;
    }
    int mostAtOnce() {
      std::lock_guard guard(lock);
      return most;
    }
  };

  void countTransfers(Transfers& transfers) {
    hub.setPermanentFault("/resolve/", [&transfers](const RecordedRequest&, ScriptedResponse normal) {
      {
        std::unique_lock guard(transfers.lock);
        transfers.most = std::max(transfers.most, ++transfers.inside);
        transfers.changed.notify_all();
        transfers.changed.wait_for(guard, std::chrono::seconds(10),
                                   [&] { return transfers.inside >= transfers.wanted; });
        transfers.wanted = 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
      std::lock_guard guard(transfers.lock);
      --transfers.inside;
      return normal;
    });
  }

  const std::string repo = "Voxworks/ls-eend-coreml";
  const std::string folder = "optimized/ami";
};

TEST_F(SubdirectoryTest, AtMostFourTransfersAtOnceAndProgressNeverGoesBack) {
  for (int i = 0; i < 10; ++i) {
    hub.addFile(repo, "main", folder + "/f" + std::to_string(i) + ".bin", testing::payload(20000 + 1000 * i, i));
  }
  hub.addFile(repo, "main", folder + "/skip/big.bin", testing::payload(10, 1));
  Transfers transfers;
  countTransfers(transfers);
  transfers.meet(2);
  std::mutex mutex;
  std::vector<DownloadProgress> reports;
  ModelHub::downloadSubdirectory(
      Repo::lseendAmi, folder, root, {},
      [&](const DownloadProgress& p) {
        std::lock_guard lock(mutex);
        reports.push_back(p);
      },
      [](const std::string& path) { return path.find("/skip") != std::string::npos; });
  // Never more than four at once; how many overlap beyond two depends on the machine's load.
  EXPECT_LE(transfers.mostAtOnce(), 4);
  EXPECT_GE(transfers.mostAtOnce(), 2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(testing::readFile(root / folder / ("f" + std::to_string(i) + ".bin")),
              testing::payload(20000 + 1000 * i, i));
  }
  EXPECT_TRUE(hub.requestsTo("/skip").empty());
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0].phase, DownloadPhase::listing());
  for (std::size_t i = 2; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted) << i;
  }
  EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
  EXPECT_EQ(reports.back().phase, DownloadPhase::downloading(10, 10));
}

TEST_F(SubdirectoryTest, WidthFollowsTheConfiguration) {
  for (int i = 0; i < 3; ++i) hub.addFile(repo, "main", folder + "/f" + std::to_string(i), testing::payload(100, i));
  Transfers transfers;
  countTransfers(transfers);
  for (auto [configured, expected] : {std::pair{0, 1}, std::pair{-3, 1}, std::pair{10, 3}}) {
    fs::remove_all(root / folder);
    transfers.meet(expected > 1 ? 2 : 1);
    DownloadConfig config;
    config.maxConcurrentFiles = configured;
    ModelHub::downloadSubdirectory(Repo::lseendAmi, folder, root, config);
    if (expected == 1) {
      EXPECT_EQ(transfers.mostAtOnce(), 1) << configured;
    } else {
      EXPECT_LE(transfers.mostAtOnce(), expected) << configured;
      EXPECT_GE(transfers.mostAtOnce(), 2) << configured;
    }
  }
}

TEST_F(SubdirectoryTest, TheFirstFailureCancelsTheOthersAndStartsNoMore) {
  for (int i = 0; i < 5; ++i) hub.addFile(repo, "main", folder + "/f" + std::to_string(i), testing::payload(50000, i));
  hub.setPermanentFault("/resolve/", [](const RecordedRequest& r, ScriptedResponse normal) {
    if (r.path().find("/f1") != std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      normal.status = 404;
      normal.setBody("{}");
      return normal;
    }
    normal.stallAfter = 1000;  // the others hang until cancelled
    return normal;
  });
  auto started = std::chrono::steady_clock::now();
  try {
    ModelHub::downloadSubdirectory(Repo::lseendAmi, folder, root);
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(hub.requestsTo("/f4").empty());
  EXPECT_TRUE(fs::exists(root / folder / "f0.partial"));
}

TEST_F(SubdirectoryTest, AnEmptyFolderSucceedsWithFullProgress) {
  hub.addFile(repo, "main", "optimized/other/x", "1");
  hub.setPermanentFault("/tree/", [](const RecordedRequest&, ScriptedResponse normal) {
    normal.status = 200;
    normal.setBody("[]");
    return normal;
  });
  std::vector<DownloadProgress> reports;
  ModelHub::downloadSubdirectory(Repo::lseendAmi, folder, root, {},
                                 [&](const DownloadProgress& p) { reports.push_back(p); });
  EXPECT_EQ(reports,
            (std::vector<DownloadProgress>{{0, DownloadPhase::listing()}, {1.0, DownloadPhase::downloading(0, 0)}}));
}

}  // namespace
}  // namespace voxlet::download

namespace voxlet::download {
namespace {

// A compiled model that the scripted runtime loads, published file by file.
class LoadModelsTest : public testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ml::ScriptedBackend::registerScript("echo", [](const ml::MLFeatureProvider&, ml::MLState*) {
      return std::map<std::string, ml::MLFeatureValue>{};
    });
    fs::path scratch = root / "scratch";
    ml::ScriptedBackend::writeModelFolder(scratch, {}, "echo");
    metadata = testing::readFile(scratch / ml::kModelDocumentName) + std::string(6000, ' ');
    hub.addFile(kVadRepo, "main", kBundle + "/" + ml::kModelDocumentName, metadata);
    hub.addFile(kVadRepo, "main", kBundle + "/coremldata.bin", "");
    hub.addFile(kVadRepo, "main", kBundle + "/weights/weight.bin", testing::payload(8000, 4));
    fs::remove_all(scratch);
    AppLogger::SystemLog sink;
    sink.isEnabled = [](AppLogger::SystemLogType) { return true; };
    sink.write = [this](const AppLogger::SystemLogEntry& e) {
      std::lock_guard lock(logMutex);
      lines.push_back(e.message);
    };
    AppLogger::setSystemLog(sink);
  }
  void TearDown() override {
    AppLogger::setSystemLog(std::nullopt);
    HubTest::TearDown();
  }
  ModelHub::LoadedModels load(const ProgressHandler& progress = nullptr) {
    return ModelHub::loadModels(Repo::vad, {kBundle}, root, ml::MLComputeUnits::cpuOnly, std::nullopt, {}, progress);
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(logMutex);
    for (const auto& e : lines)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  fs::path folder() { return root / "silero-vad-coreml"; }

  std::string metadata;
  std::mutex logMutex;
  std::vector<std::string> lines;
};

// A hub that trickles a model's files far below the pace a download needs,
// that takes the listing's connection and never answers, or that trickles
// its listing page after page (each answer beginning at once, its bytes
// coming too slowly for the listing ever to end while it means something):
// the load fails within half a minute on the wall clock, so the operator
// gets its line (with Retry) while it still means something, not minutes
// later. The listing trickles at 128 B/s and at rates drawn across the class
// of trickles; one that moves at a poor link's pace still loads.
TEST_F(LoadModelsTest, ATricklingOrSilentHubFailsWithinHalfAMinuteWhileASlowOneLoads) {
  hub.addFile(kVadRepo, "main", kBundle + "/weights/weight.bin", testing::payload(400000, 7));
  // A listing of some size: the repository holds many files the model does
  // not need, over several pages. They are files the download leaves out
  // (a root ".txt" is one it fetches, and two thousand of those made the
  // trickling-file case time their downloads, seconds on a busy machine,
  // before the trickle began).
  for (int i = 0; i < 2000; ++i) hub.addFile(kVadRepo, "main", "notes-" + std::to_string(i) + ".md", "x");
  testing::HubGate gate;
  struct Case {
    std::string hub;
    const char* path;
    testing::FakeHub::Fault fault;
    bool loads = false;
  };
  std::vector<Case> cases{{"trickles its files", "/resolve/", testing::trickleFault(2000)},
                          {"takes the listing and never answers", "/api/models/", gate.fault()},
                          {"trickles its listing at 128 B/s", "/api/models/", testing::trickleFault(128)},
                          {"lists at 12 kB/s", "/api/models/", testing::trickleFault(12000), true}};
  for (unsigned seed : {7u, 31u}) {
    // From a modem's worst to a few times slower than one.
    std::mt19937 draw(seed);
    const auto rate = static_cast<std::size_t>(
        std::exp(std::uniform_real_distribution<double>(std::log(16.0), std::log(1024.0))(draw)));
    cases.push_back({"trickles its listing at " + std::to_string(rate) + " B/s", "/api/models/",
                     testing::trickleFault(rate)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    fs::remove_all(folder());
    hub.clearFaults();
    hub.setPermanentFault(c.path, c.fault);
    const auto start = std::chrono::steady_clock::now();
    auto loading = std::async(std::launch::async, [&] {
      try {
        load();
        return std::string("loaded");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    // A hub that keeps moving loads however long its listing takes at its
    // pace; the half minute is how soon one that does not move is told.
    const bool ended = loading.wait_for(std::chrono::seconds(c.loads ? 120 : 40)) == std::future_status::ready;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "a hub that %s: %s after %.2f s\n", c.hub.c_str(), ended ? "an outcome" : "no outcome", took);
    if (!ended) {
      // Let the load end on its own: the hub answers, or goes away.
      gate.open();
      hub.clearFaults();
      hub.server().stop();
    }
    const std::string outcome = loading.get();
    EXPECT_TRUE(ended) << "no outcome after " << took << " s";
    if (!c.loads) {
      EXPECT_LT(took, 30) << outcome;
    }
    EXPECT_EQ(outcome == "loaded", c.loads) << outcome;
    if (!ended) return;
  }
}

// A load made under a person's wait (a WaitWatch of a few seconds, here)
// against a hub that paces itself just under each limit that wait could be
// cut into: silent for most of the wait before each page of a listing that
// never ends, before each file, or answering each page with a Retry-After as
// long as the wait. Each fails within the wait, as too slow; a model that
// arrives at a steady pace, over twice the wait, still loads.
TEST_F(LoadModelsTest, UnderAWaitAHubPacedJustUnderItsLimitsFailsWithinItWhileASteadyOneLoads) {
  constexpr double wait = 3;
  // Retry pauses are waited out: they are part of the wait.
  RetryPolicy::setSleeperForTesting(nullptr);
  const std::string weights = testing::payload(400000, 9);
  hub.addFile(kVadRepo, "main", kBundle + "/weights/weight.bin", weights);
  std::atomic<int> pages{0};
  const auto silentThen = [](double seconds, testing::FakeHub::Fault then) -> testing::FakeHub::Fault {
    return [=](const testing::RecordedRequest& r, testing::ScriptedResponse normal) {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      return then(r, std::move(normal));
    };
  };
  // Each page leads to a page never asked for before.
  const testing::FakeHub::Fault endless = [&](const testing::RecordedRequest& r, testing::ScriptedResponse normal) {
    normal.setHeader("Link", "<" + hub.baseURL() + r.path() + "?cursor=" + std::to_string(1000000 + ++pages) +
                                 ">; rel=\"next\"");
    return normal;
  };
  const testing::FakeHub::Fault same = [](const testing::RecordedRequest&, testing::ScriptedResponse normal) {
    return normal;
  };
  struct Case {
    std::string hub;
    const char* path;
    testing::FakeHub::Fault fault;
    bool loads = false;
  };
  std::vector<Case> cases{
      {"silent before each page of an endless listing", "/api/models/", silentThen(wait * 0.9, endless)},
      {"silent before each file", "/resolve/", silentThen(wait * 0.9, same)},
      {"answers each page with a Retry-After of the whole wait", "/api/models/",
       testing::statusFault(503, {{"Retry-After", std::to_string(static_cast<int>(std::ceil(wait)))}})},
      {"sends the model steadily over twice the wait", "/resolve/",
       testing::trickleFault(static_cast<std::size_t>(weights.size() / (2.2 * wait))), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hub);
    fs::remove_all(folder());
    hub.clearFaults();
    hub.setPermanentFault(c.path, c.fault);
    const auto start = std::chrono::steady_clock::now();
    auto loading = std::async(std::launch::async, [&] {
      CancellationScope scope(CancellationToken().watching(std::make_shared<WaitWatch>(wait, 32 * 1024)));
      try {
        load();
        return std::string("loaded");
      } catch (const DownloadError& e) {
        return std::string(e.kind() == DownloadError::Kind::stalled ? "too slow: " : "failed: ") + e.what();
      } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
      }
    });
    const bool ended = loading.wait_for(std::chrono::seconds(static_cast<int>(wait * 6))) == std::future_status::ready;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ended) {
      hub.clearFaults();
      hub.server().stop();
    }
    const std::string outcome = loading.get();
    ASSERT_TRUE(ended) << "no outcome after " << took << " s";
    if (c.loads) {
      EXPECT_EQ(outcome, "loaded");
      EXPECT_GT(took, 2 * wait) << "the model came faster than the case means";
      EXPECT_EQ(testing::readFile(folder() / kBundle / "weights" / "weight.bin"), weights);
    } else {
      EXPECT_LT(took, wait + 1) << outcome;
      EXPECT_NE(outcome, "loaded");
    }
  }
}

TEST_F(LoadModelsTest, LoadsAfterDownloadAndReportsCompilingFromHalfway) {
  auto models = load();
  ASSERT_EQ(models.count(kBundle), 1u);
  ASSERT_TRUE(models[kBundle]);
  std::vector<DownloadProgress> reports;
  hub.server().clearRequests();
  models = load([&](const DownloadProgress& p) { reports.push_back(p); });
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_EQ(reports, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                    {0.5, DownloadPhase::compiling(kBundle)},
                                                    {1.0, DownloadPhase::compiling("")}}));
  EXPECT_TRUE(logged("Found silero-vad-coreml locally, no download needed"));
  EXPECT_TRUE(logged("Compiled model " + kBundle + " in "));
}

TEST_F(LoadModelsTest, AHalfDownloadedBundleIsFinishedNotPurged) {
  load();
  const fs::path doc = folder() / kBundle / ml::kModelDocumentName;
  fs::remove(doc);
  testing::writeFile(doc.string() + ".partial", metadata.substr(0, 2000));
  testing::writeFile(doc.string() + ".partial.etag", hub.etagOf(kVadRepo, "main", kBundle + "/" + ml::kModelDocumentName));
  hub.server().clearRequests();
  auto models = load();
  EXPECT_TRUE(models[kBundle]);
  auto seen = hub.requestsTo("/resolve/");
  ASSERT_EQ(seen.size(), 1u);  // nothing purged: only the unfinished file, resumed
  EXPECT_EQ(seen[0].header("Range"), "bytes=2000-");
  EXPECT_FALSE(logged("First load failed"));
}

TEST_F(LoadModelsTest, AnUnloadableModelIsPurgedAndFetchedOnce) {
  load();
  testing::writeFile(folder() / kBundle / ml::kModelDocumentName, "{ not json");
  hub.server().clearRequests();
  auto models = load();
  EXPECT_TRUE(models[kBundle]);
  EXPECT_EQ(hub.requestsTo("/resolve/").size(), 2u);  // the empty coremldata.bin is made, not fetched
  EXPECT_TRUE(logged("First load failed: "));
  EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
}

TEST_F(LoadModelsTest, ASecondFailureRunsTheSizeDiagnosis) {
  hub.addFile(kVadRepo, "main", kBundle + "/" + ml::kModelDocumentName, "{ never json" + std::string(100, ' '));
  EXPECT_THROW(load(), std::exception);
  EXPECT_TRUE(logged("Load still failing but all 3 required silero-vad-coreml files match their published "
                     "HuggingFace sizes"));
}

TEST_F(LoadModelsTest, TransientFailuresAndOfflineKeepTheCache) {
  load();
  fs::remove(folder() / kBundle / "weights" / "weight.bin");
  // Unfinished, with its validator: a download is needed and the partial file survives it.
  testing::writeFile(folder() / kBundle / "weights" / "weight.bin.partial", "x");
  testing::writeFile(folder() / kBundle / "weights" / "weight.bin.partial.etag", "\"v\"");
  hub.setPermanentFault("/resolve/", testing::statusFault(503));
  EXPECT_THROW(load(), DownloadError);
  EXPECT_TRUE(logged("Load failed with transient network error; preserving model cache for resume. "));
  EXPECT_TRUE(fs::exists(folder() / kBundle / ml::kModelDocumentName));
  EXPECT_TRUE(fs::exists(folder() / kBundle / "weights" / "weight.bin.partial"));

  hub.clearFaults();
  hub.server().clearRequests();
  HFClient::setOfflineMode(true);
  try {
    load();
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
    EXPECT_EQ(e.missing(), std::vector<std::string>{kBundle});
  }
  EXPECT_TRUE(logged("Offline mode: required models missing at " + folder().string() + ": [\"" + kBundle + "\"]"));
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. "));
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_TRUE(fs::exists(folder() / kBundle / ml::kModelDocumentName));
}

}  // namespace
}  // namespace voxlet::download
