// The multilingual model set and manager over stand-in models served by a
// loopback model hub: downloads, cache completeness, the repair of damaged
// auxiliary files, and the manager's loading and log lines.
#include "voxlet/tts/chatterbox/chatterbox_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "voxlet/download/asset_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_manager.h"
#include "voxlet/tts/chatterbox/chatterbox_synthesis_support.h"
#include "voxlet/tts/testing/chatterbox_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace chatterbox_models_test {

namespace fs = std::filesystem;
constexpr const char* kRepo = "Voxworks/chatterbox-multilingual-coreml";
const std::string kTokenizer = "tokenizer/grapheme_mtl_merged_expanded_v1.json";

class ChatterboxModelsTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    ChatterboxStandInOptionsForRepo();
    source = root / "hub-source";
    testing::writeMultilingualRepository(source, standIns);
    voxlet::testing::publishFolder(hub, kRepo, source);
    repo = cacheRoot() / "Models" / "chatterbox-multilingual-coreml";
  }
  void ChatterboxStandInOptionsForRepo() {
    testing::ChatterboxStandInOptions o;
    // A fixed successor rule: 100 gives 101, while 101 and above give 6562. A chain that starts
    // below 101 climbs by ones and then jumps, the same way on each run.
    o.next = [](int t) { return t >= 101 ? 6562 : t + 1; };
    standIns = testing::multilingualStandIns(4, o);
  }
  // Tests compare this count before and after a load: unchanged means the cache was enough, larger
  // means something was fetched.
  size_t requests() const { return hub.requestsTo("/").size(); }

  testing::ChatterboxStandIns standIns;
  fs::path source, repo;
};

TEST_F(ChatterboxModelsTest, DownloadsOnceThenFindsTheCache) {
  voxlet::testing::CategoryLog log("ChatterboxModels");
  const auto set = ChatterboxModels::load(std::nullopt);
  EXPECT_EQ(set.repoDir, repo);
  EXPECT_TRUE(log.contains("Downloading Chatterbox Multilingual CoreML assets from HuggingFace…"));
  for (const auto& aux : ModelNames::Chatterbox::auxFiles()) EXPECT_TRUE(fs::exists(repo / aux)) << aux;
  EXPECT_EQ(set.tables->speechEmb.rows, 8194);
  EXPECT_EQ(set.voice->promptTokens.size(), 10u);

  const size_t before = requests();
  ChatterboxModels::load(std::nullopt);
  EXPECT_EQ(requests(), before);
  EXPECT_TRUE(log.contains("Chatterbox assets found in cache at " + repo.string()));
}

TEST_F(ChatterboxModelsTest, InterruptedDownloadsAreFetchedAgain) {
  ChatterboxModels::load(std::nullopt);
  // A model folder without its marker and one whose file an interrupted
  // transfer left partial exist, but are not complete: both go through the
  // download again.
  fs::remove(repo / "T3-Decode-M1024-fp16-stateful.mlmodelc" / "coremldata.bin");
  const auto metadata = repo / "Flow-N500-fp16.mlmodelc" / "metadata.json";
  const std::string whole = voxlet::download::testing::readFile(metadata);
  fs::remove(metadata);
  std::ofstream(metadata.string() + ".partial") << whole.substr(0, 10);
  fs::remove(repo / kTokenizer);
  const size_t before = requests();
  const auto set = ChatterboxModels::load(std::nullopt);
  EXPECT_GT(requests(), before);
  EXPECT_TRUE(fs::exists(repo / "T3-Decode-M1024-fp16-stateful.mlmodelc" / "coremldata.bin"));
  // Equal content rules out that the ten leftover bytes were taken for the finished file; the
  // check after it makes sure the leftover itself is gone.
  EXPECT_EQ(voxlet::download::testing::readFile(metadata), whole);
  EXPECT_FALSE(fs::exists(metadata.string() + ".partial"));
  EXPECT_TRUE(fs::exists(repo / kTokenizer));
  // The tokenizer file was deleted as well, so a tokenizer that answers shows the file was back
  // before the auxiliary files were read.
  EXPECT_EQ(set.tokenizer->unkId(), 1);
}

TEST_F(ChatterboxModelsTest, ARepositoryThatLeavesAModelIncompleteIsADownloadFailure) {
  // The hub's copy of the flow model lacks its marker: the download itself
  // succeeds, the folder it leaves does not count.
  hub.removeFile(kRepo, "main", "Flow-N500-fp16.mlmodelc/coremldata.bin");
  // A try block instead of EXPECT_THROW, because the kind and the text of the error are checked
  // too: the text has to name the incomplete folder and where it lies.
  try {
    ChatterboxModels::load(std::nullopt);
    FAIL() << "loaded an incomplete repository";
  } catch (const ChatterboxError& e) {
    EXPECT_EQ(e.kind(), ChatterboxError::Kind::downloadFailed);
    EXPECT_EQ(e.detail(), "Chatterbox assets are incomplete after download: Flow-N500-fp16.mlmodelc at " + repo.string());
  }
  // Once the hub has it, the next load fetches what is missing.
  hub.addFile(kRepo, "main", "Flow-N500-fp16.mlmodelc/coremldata.bin",
              voxlet::download::testing::readFile(source / "Flow-N500-fp16.mlmodelc/coremldata.bin"));
  // Runs on the folder the failed load left behind, so it also shows that such a failure does not
  // block later loads.
  EXPECT_NO_THROW(ChatterboxModels::load(std::nullopt));
}

TEST_F(ChatterboxModelsTest, DamagedAuxFilesAreRepairedOnlineAndKeptOffline) {
  ChatterboxModels::load(std::nullopt);
  const auto damaged = root / "damaged";
  // The damage is in the dimensions, not a truncated file: written with 1023, where the repaired
  // set below has 1024 columns, the tables are refused by the dimension check.
  testing::writeMultilingualAux(damaged, 1023);
  const auto tables = repo / "tables/tables.safetensors";
  fs::copy_file(damaged / "tables/tables.safetensors", tables, fs::copy_options::overwrite_existing);

  download::HFClient::setOfflineMode(true);
  {
    voxlet::testing::CategoryLog log("ChatterboxModels");
    const auto text = testing::failureText<ChatterboxError>([] { ChatterboxModels::load(std::nullopt); });
    EXPECT_EQ(text, "Chatterbox asset is malformed: tables dimensions mismatch");
    EXPECT_TRUE(log.contains("Offline mode: aux assets failed to load and re-fetch blocked. "));
    // The damaged file must stay in place when no replacement can be fetched. If it had been
    // deleted, file_size would throw, and an intact copy put in its place would be expected to
    // differ in size.
    EXPECT_EQ(fs::file_size(tables), fs::file_size(damaged / "tables/tables.safetensors"));
  }
  download::HFClient::setOfflineMode(false);
  voxlet::testing::CategoryLog log("ChatterboxModels");
  const auto set = ChatterboxModels::load(std::nullopt);
  EXPECT_TRUE(log.contains("Aux assets failed to load ("));
  EXPECT_EQ(set.tables->textEmb.cols, 1024);

  // The hub serving the same damaged file: the repair fails with the check.
  hub.addFile(kRepo, "main", "tables/tables.safetensors",
              voxlet::download::testing::readFile(damaged / "tables/tables.safetensors"));
  // The load above repaired the cached copy, so it has to be damaged again; otherwise the next
  // load would succeed from the cache without turning to the hub.
  fs::copy_file(damaged / "tables/tables.safetensors", tables, fs::copy_options::overwrite_existing);
  EXPECT_EQ(testing::failureText<ChatterboxError>([] { ChatterboxModels::load(std::nullopt); }),
            "Chatterbox asset is malformed: tables dimensions mismatch");
}

TEST_F(ChatterboxModelsTest, AMissingAuxFileOnTheHubIsAnInvalidResponse) {
  hub.removeFile(kRepo, "main", kTokenizer);
  try {
    ChatterboxModels::load(std::nullopt);
    // Reaching this line means the load accepted a repository without its tokenizer.
    FAIL() << "no error";
  } catch (const download::AssetDownloader::Error& e) {
    // The downloader's own error type arrives here, not a ChatterboxError as for the incomplete
    // model: load lets it pass unconverted.
    EXPECT_EQ(e.description(), "chatterbox " + kTokenizer);
    EXPECT_EQ(e.statusCode(), 404);
  }
  // The 404 response must not leave a file under the tokenizer's name, which a later load could
  // take for the real one.
  EXPECT_FALSE(fs::exists(repo / kTokenizer));
}

TEST_F(ChatterboxModelsTest, ADirectoryIsUsedAsTheRoot) {
  const auto own = root / "own-root";
  fs::create_directories(own);
  const auto set = ChatterboxModels::load(own);
  // A given directory is the root itself: no "Models" level is added, unlike in the default
  // location.
  EXPECT_EQ(set.repoDir, own / "chatterbox-multilingual-coreml");
  EXPECT_FALSE(fs::exists(cacheRoot() / "Models"));
}

TEST_F(ChatterboxModelsTest, ManagerLoadsOnFirstUseAndLogsEachSynthesis) {
  ChatterboxManager manager;
  voxlet::testing::CategoryLog log("ChatterboxManager");
  const auto audio = manager.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 3);
  EXPECT_EQ(audio.sampleRate, 24000);
  // Stops the test on empty audio, since a size of 0 is also a multiple of 960 and would pass the
  // next check.
  ASSERT_FALSE(audio.samples.empty());
  EXPECT_EQ(audio.samples.size() % 960, 0u);
  EXPECT_TRUE(log.contains("Chatterbox Multilingual models ready"));
  char line[64];
  // The expected figures come from the audio itself, at 24000 samples a second and 960 a token:
  // 48000 samples would read 2.00s (50 tokens). The text ends before the first stage time, which
  // differs from run to run.
  std::snprintf(line, sizeof line, "Synthesized %.2fs (%zu tokens): prefill ", audio.samples.size() / 24000.0,
                audio.samples.size() / 960);
  EXPECT_TRUE(log.contains(line)) << line;
  const auto lines = log.messages().size();
  // The synthesis has already loaded the models, so this returns at once. A second load would have
  // added another "models ready" line to the count.
  manager.initialize();
  EXPECT_EQ(log.messages().size(), lines);

  // A new manager starts with an empty holder and cannot use the first one's set. With the cached
  // folder removed and offline mode on, its load has nothing to read and no way to fetch it.
  ChatterboxManager offline;
  download::HFClient::setOfflineMode(true);
  fs::remove_all(repo);
  EXPECT_THROW(offline.synthesize("hi"), std::exception);
  EXPECT_FALSE(offline.isLoaded());
}

TEST(ChatterboxSynthesisLogTest, LineFormat) {
  ChatterboxSynthesisResult r;
  r.samples.resize(36000);
  // Set apart from the samples on purpose: 36000 samples at 960 a token would make 37.5, so the 37
  // in the line can only come from this field.
  r.speechTokenCount = 37;
  // Stage times are cut to whole milliseconds, not rounded: 123.9 ms is shown as 123, and the flow
  // time of 20.9 ms as 20.
  r.prefillSeconds = 0.1239;
  r.decodeSeconds = 0.5;
  // The decode figure is an average per step: 500 ms over 40 steps gives 12.5 ms.
  r.decodeSteps = 40;
  r.flowSeconds = 0.0209;
  r.vocoderSeconds = 1.0;
  EXPECT_EQ(chatterbox_support::synthesisLogLine(r),
            "Synthesized 1.50s (37 tokens): prefill 123ms, decode 12.5ms/token, flow 20ms, vocoder 1000ms");
  // Without any steps the time is divided by one, giving 500.0 and not infinity.
  r.decodeSteps = 0;
  EXPECT_NE(chatterbox_support::synthesisLogLine(r).find("decode 500.0ms/token"), std::string::npos);
}

}  // namespace chatterbox_models_test
}  // namespace voxlet::tts
