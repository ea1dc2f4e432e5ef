#include "voxlet/tts/neutts/neutts_models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "voxlet/download/asset_downloader.h"
#include "voxlet/tts/neutts/neutts_manager.h"
#include "voxlet/tts/testing/neutts_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace neutts_models_test {

namespace fs = std::filesystem;
constexpr const char* kRepo = "Voxworks/neutts-2e-coreml";

class NeuTtsModelsTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the lines below use its root and its hub.
    TtsHubTest::SetUp();
    staging = root / "staging";
    testing::writeNeuStandInRepo(staging, standIn(), decodeLog);
    voxlet::testing::publishFolder(hub, kRepo, staging);
  }
  // The two table entries are speech tokens for codes 1 and 2. The manager test meets them again
  // as sample value 1 at index 0 and 2 at index 480.
  static testing::NeuStandIn standIn() {
    testing::NeuStandIn o;
    o.table = {testing::kNeuSpeechBase + 1, testing::kNeuSpeechBase + 2};
    return o;
  }
  fs::path cache() const { return root / "cache"; }
  fs::path repoDir() const { return cache() / "neutts-2e-coreml"; }
  size_t requestsTo(const std::string& part) const { return hub.requestsTo(part).size(); }

  fs::path staging;
  std::shared_ptr<testing::NeuDecodeLog> decodeLog = std::make_shared<testing::NeuDecodeLog>();
};

TEST_F(NeuTtsModelsTest, DownloadsTheRepositoryThenEachSpeakerThenUsesTheCache) {
  voxlet::testing::CategoryLog log("NeuTtsModels");
  // Atomic, so the count stays valid even if the progress handler runs on another thread.
  std::atomic<int> reports{0};
  const auto models = NeuTtsModels::load(cache(), [&](const download::DownloadProgress&) { ++reports; });
  EXPECT_EQ(models.repoDir, repoDir());
  EXPECT_GT(reports.load(), 0);
  EXPECT_TRUE(log.contains("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
  for (const char* speaker : {"emily", "paul", "sophie", "steven"}) {
    // One request, not two: a reference must not be fetched by the repository download and then
    // again on its own.
    EXPECT_EQ(requestsTo(std::string("samples/") + speaker + ".json"), 1u) << speaker;
    EXPECT_TRUE(fs::exists(repoDir() / "samples" / (std::string(speaker) + ".json")));
  }
  EXPECT_TRUE(log.contains("Fetching neutts samples/emily.json from " + hub.baseURL() + "/" + kRepo +
                           "/resolve/main/samples/emily.json"));
  EXPECT_EQ(models.tokenizer->encode("hello"), std::vector<int64_t>{259});
  EXPECT_EQ(models.prefill->configuration().computeUnits, ml::MLComputeUnits::all);
  EXPECT_EQ(models.decode->configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.codec->configuration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);

  // With the request list emptied, the second load has to be answered by the cache check alone: no
  // request and no progress report.
  hub.server().clearRequests();
  reports = 0;
  NeuTtsModels::load(cache(), [&](const download::DownloadProgress&) { ++reports; });
  EXPECT_EQ(hub.server().requests().size(), 0u);
  EXPECT_EQ(reports.load(), 0);
  EXPECT_TRUE(log.contains("NeuTTS-2E assets found in cache at " + repoDir().string()));
}

TEST_F(NeuTtsModelsTest, OneMissingSpeakerRunsTheDownloadAndFetchesOnlyIt) {
  NeuTtsModels::load(cache());
  fs::remove(repoDir() / "samples" / "paul.json");
  hub.server().clearRequests();
  NeuTtsModels::load(cache());
  EXPECT_GT(requestsTo("/api/models/"), 0u) << "the repository download runs all the same";
  EXPECT_EQ(requestsTo("samples/paul.json"), 1u);
  EXPECT_EQ(requestsTo("samples/emily.json"), 0u);
  EXPECT_TRUE(fs::exists(repoDir() / "samples" / "paul.json"));
}

TEST_F(NeuTtsModelsTest, InterruptedFilesAreFetchedAgain) {
  NeuTtsModels::load(cache());
  // A bundle without its marker, and a reference cut short by an older fetch.
  fs::remove(repoDir() / ModelNames::NeuTts::codecFile / "coremldata.bin");
  // The file still exists, so only decoding it reveals the damage. The temporary stream closes at
  // the end of the statement, which puts the text on disk before the next load.
  std::ofstream(repoDir() / "samples" / "sophie.json", std::ios::trunc) << "{\"codes\": [1, 2";
  hub.server().clearRequests();
  const auto models = NeuTtsModels::load(cache());
  EXPECT_TRUE(fs::exists(repoDir() / ModelNames::NeuTts::codecFile / "coremldata.bin"));
  EXPECT_EQ(NeuTtsPrompt::SpeakerReference::read(repoDir() / "samples" / "sophie.json"), testing::neuReference("sophie"));
  EXPECT_EQ(requestsTo("samples/sophie.json"), 1u);
  EXPECT_TRUE(NeuTtsModels::incompleteFiles(repoDir()).empty());
}

TEST_F(NeuTtsModelsTest, SpeakerFileRefusedByTheHubFailsTheLoadAndKeepsEarlierOnes) {
  // Only this reference is gone, so the repository download still succeeds and the error comes
  // from the single GET for sophie.
  hub.removeFile(kRepo, "main", "samples/sophie.json");
  try {
    NeuTtsModels::load(cache());
    FAIL() << "loaded without sophie";
  } catch (const download::AssetDownloader::Error& e) {
    EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading neutts samples/sophie.json");
  }
  // The fetch order is emily, paul, sophie, steven. The failure at sophie therefore leaves the two
  // before it on disk, and steven is not reached.
  EXPECT_TRUE(fs::exists(repoDir() / "samples" / "emily.json"));
  EXPECT_TRUE(fs::exists(repoDir() / "samples" / "paul.json"));
  EXPECT_FALSE(fs::exists(repoDir() / "samples" / "steven.json"));
}

TEST_F(NeuTtsModelsTest, RepositoryWithoutTokenizerIsReportedIncomplete) {
  // The hub has no tokenizer to offer, its download ends normally, and only the second check in
  // load() notices the gap.
  hub.removeFile(kRepo, "main", "tokenizer.json");
  try {
    NeuTtsModels::load(cache());
    FAIL() << "loaded without a tokenizer";
  } catch (const NeuTtsModels::IncompleteError& e) {
    EXPECT_EQ(std::string(e.what()),
              "NeuTTS-2E assets are incomplete after download: tokenizer.json at " + repoDir().string());
  }
}

TEST_F(NeuTtsModelsTest, DefaultRootIsTheSynthesisCachesModelsFolder) {
  // The call creates the folder as well as naming it, and the next line depends on that.
  EXPECT_EQ(NeuTtsModels::defaultCacheRoot(), cacheRoot() / "Models");
  EXPECT_TRUE(fs::is_directory(cacheRoot() / "Models"));
  const auto models = NeuTtsModels::load();
  EXPECT_EQ(models.repoDir, cacheRoot() / "Models" / "neutts-2e-coreml");
}

TEST_F(NeuTtsModelsTest, ManagerLoadsOnceAndSpeaks) {
  voxlet::testing::CategoryLog log("NeuTtsManager");
  NeuTtsManager manager;
  EXPECT_FALSE(manager.isInitialized());
  // The first synthesis loads the models on the spot.
  const auto audio = manager.synthesize("hello", "emily", "neutral", 1.0f, 1, 0);
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_EQ(audio.sampleRate, 24000);
  // Two codes of 480 samples each make 960. At 24000 samples per second that is 0.04 s, the
  // duration expected in the log line further down.
  ASSERT_EQ(audio.samples.size(), 960u);
  EXPECT_EQ(audio.samples[0], 1);
  EXPECT_EQ(audio.samples[480], 2);
  hub.server().clearRequests();
  // Zero requests alone would also fit a reload from the disk cache. Counting the "ready" messages
  // is what shows that the models were loaded a single time.
  manager.initialize();
  manager.initialize();
  EXPECT_EQ(hub.server().requests().size(), 0u);
  int ready = 0;
  for (const auto& m : log.messages()) ready += m == "NeuTTS-2E models ready";
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(log.contains("Synthesized 0.04s (2 codes): prefill "));
  EXPECT_EQ(manager.synthesize("hello", "emily", "neutral", 1.0f, 1, 0), audio);
  // Emotion names match exactly, so the capital letter is refused. The manager must stay usable
  // after the error, as the next call shows.
  EXPECT_THROW(manager.synthesize("hello", "emily", "Happy", 1.0f, 1, 0), NeuTtsPrompt::PromptError);
  EXPECT_EQ(manager.synthesize("hello", "emily", "happy", 1.0f, 1, 0).samples.size(), 960u);
}

TEST_F(NeuTtsModelsTest, FailedInitializationIsTriedAgain) {
  // The fault strikes the repository download, so initialize() fails before a model is loaded. The
  // manager must not hold on to that failure: once the fault is cleared, the same object loads.
  hub.setPermanentFault("/api/models/", download::testing::statusFault(500));
  NeuTtsManager manager(cache());
  EXPECT_ANY_THROW(manager.initialize());
  EXPECT_FALSE(manager.isInitialized());
  hub.clearFaults();
  manager.initialize();
  EXPECT_TRUE(manager.isInitialized());
}

// 48000 samples at 24000 per second are 2.00 s. Prefill and codec times are cut to whole
// milliseconds, not rounded: 0.1239 s reads 123ms. Decode time is per token: 0.5 s over 100 tokens
// is 5.0ms.
TEST(NeuTtsManagerTest, SummaryLine) {
  NeuTtsSynthesizer::Result r;
  r.samples.resize(48000);
  r.codeCount = 100;
  r.prefillSeconds = 0.1239;
  r.decodeSeconds = 0.5;
  r.generatedTokenCount = 100;
  r.codecSeconds = 0.0071;
  EXPECT_EQ(NeuTtsManager::summaryLine(r), "Synthesized 2.00s (100 codes): prefill 123ms, decode 5.0ms/token, codec 7ms");
  // With no tokens the divisor counts as one, so the line shows the full 500.0ms instead of a
  // division by zero.
  r.generatedTokenCount = 0;
  EXPECT_EQ(NeuTtsManager::summaryLine(r), "Synthesized 2.00s (100 codes): prefill 123ms, decode 500.0ms/token, codec 7ms");
}

}  // namespace neutts_models_test
}  // namespace voxlet::tts
