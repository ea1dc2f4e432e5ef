// The Nano model set and manager over stand-in models served by a loopback
// model hub, with tables at their real dimensions.
#include "voxlet/tts/chatterbox/nano/chatterbox_nano_manager.h"

#include <gtest/gtest.h>

#include "voxlet/download/hf_client.h"
#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/testing/chatterbox_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"

namespace voxlet::tts {
namespace chatterbox_nano_manager_test {

namespace fs = std::filesystem;
using Cap = ChatterboxNanoOutputCapacity;
// The last part of this name is also the folder under "Models" where the fixture expects the
// cached files.
constexpr const char* kRepo = "Voxworks/chatterbox-nano-coreml";

class ChatterboxNanoManagerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    testing::ChatterboxStandInOptions o;
    // Makes generation short and predictable: 100 leads to 101, 101 to 102, and 102 to 6562, the
    // stop token.
    o.next = [](int t) { return t >= 102 ? 6562 : t + 1; };
    standIns = testing::nanoStandIns(o);
    source = root / "hub-source";
    testing::writeNanoRepository(source, standIns);
    voxlet::testing::publishFolder(hub, kRepo, source);
    repo = cacheRoot() / "Models" / "chatterbox-nano-coreml";
  }
  // Kept as a member because the tests read what the models recorded after synthesis has run.
  testing::ChatterboxStandIns standIns;
  fs::path source, repo;
};

TEST_F(ChatterboxNanoManagerTest, ExtendedManagerLoadsItsOwnModelsOnce) {
  ChatterboxNanoManager manager(Cap::extended);
  {
    voxlet::testing::CategoryLog log("ChatterboxNanoManager");
    manager.initialize();
    EXPECT_TRUE(log.contains("Chatterbox Nano models ready (extended capacity)"));
    const auto lines = log.messages().size();
    // The unchanged number of log messages shows that the second call returned early, since a load
    // ends by logging a line.
    manager.initialize();
    EXPECT_EQ(log.messages().size(), lines);
  }
  EXPECT_TRUE(fs::exists(repo / "FlowMean-N1000-fp16.mlmodelc"));
  // Only the flow model of the chosen capacity may be fetched, not the one of the other size.
  EXPECT_FALSE(fs::exists(repo / "FlowMean-N500-fp16.mlmodelc"));

  voxlet::testing::CategoryLog log("ChatterboxNanoManager");
  const auto audio = manager.synthesize("hi", 0.8f, 1000, 0.95f, 1.2f, 9);
  EXPECT_EQ(audio.sampleRate, 24000);
  // Each token gives two mel frames of 480 samples, so six tokens make 5,760 samples, the 0.24 s
  // in the log line below.
  EXPECT_EQ(audio.samples.size(), 6u * 960);  // 100, 101, 102 and three silence tokens
  // Noise is sized by the bucket and not by the text: 2,000 frames × 480 samples for each of nine
  // harmonics.
  EXPECT_EQ(standIns.record->noiseShape, (std::vector<int64_t>{1, 9, 960000}));
  EXPECT_TRUE(log.contains("Synthesized 0.24s (6 tokens): prefill "));
}

TEST_F(ChatterboxNanoManagerTest, ACorruptVocabularyIsRepairedOnlyOnline) {
  // Fills the cache with good files, so the load below meets one damaged file and not an empty
  // folder.
  ChatterboxNanoModels::load(std::nullopt, Cap::standard);
  const auto vocab = repo / "tokenizer/vocab.json";
  // Valid JSON of the wrong shape: it parses, so the failure has to come from the check for an
  // object.
  testing::writeBytes(vocab, {'[', '1', ']'});

  download::HFClient::setOfflineMode(true);
  EXPECT_EQ(testing::failureText<ChatterboxError>([] { ChatterboxNanoModels::load(std::nullopt, Cap::standard); }),
            "Chatterbox asset is malformed: vocab.json: not an object");
  // Offline, the damaged file must stay at its three bytes and its neighbours must remain, because
  // nothing could replace them.
  EXPECT_EQ(fs::file_size(vocab), 3u);
  EXPECT_TRUE(fs::exists(repo / "tokenizer/merges.txt"));

  // The switch is static and not tied to this test's objects, so it has to be turned back for the
  // reload here and for later tests.
  download::HFClient::setOfflineMode(false);
  const size_t before = hub.requestsTo("/resolve/main/").size();
  const auto set = ChatterboxNanoModels::load(std::nullopt, Cap::standard);
  EXPECT_EQ(hub.requestsTo("/resolve/main/").size(), before + 5);  // all five fetched again
  EXPECT_EQ(set.tokenizer->vocabSize(), 55u);
}

TEST(ChatterboxNanoModelsTest, AuxiliaryDimensionChecks) {
  // The process id keeps test processes running side by side apart, and the removal below clears
  // what an aborted run may have left.
  const auto dir = fs::temp_directory_path() / ("chatterbox-nano-aux-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  testing::writeNanoRepository(dir, testing::nanoStandIns());
  EXPECT_EQ(ChatterboxNanoModels::loadAux(dir).tables->textEmb.rows, 50276);

  // 401 against 200 is refused and 400 is accepted further down, which matches the flow stage's
  // two mel frames per token.
  testing::writeVoice(dir / "tables/voice-default.safetensors", 4, 768, 200, 401);
  EXPECT_EQ(testing::failureText<ChatterboxError>([&] { ChatterboxNanoModels::loadAux(dir); }),
            "Chatterbox asset is malformed: voice dimensions mismatch");
  testing::writeVoice(dir / "tables/voice-default.safetensors", 4, 768, 200, 400);
  EXPECT_NO_THROW(ChatterboxNanoModels::loadAux(dir));

  // Ids run from 0 to 50275 for a table of 50,276 rows, so this one is the first past the end.
  const std::string wide = R"({"a": 1, "zz": 50276})";
  testing::writeBytes(dir / "tokenizer/vocab.json", std::vector<uint8_t>(wide.begin(), wide.end()));
  EXPECT_EQ(testing::failureText<ChatterboxError>([&] { ChatterboxNanoModels::loadAux(dir); }),
            "Chatterbox asset is malformed: vocab id 50276 for 'zz' outside 0..<50276");

  // The oversized vocabulary is still in place, yet the tables error is expected, so the table
  // dimensions have to be checked before the vocabulary ids.
  testing::writeNanoTables(dir, 6562);
  EXPECT_EQ(testing::failureText<ChatterboxError>([&] { ChatterboxNanoModels::loadAux(dir); }),
            "Chatterbox asset is malformed: tables dimensions mismatch");
  fs::remove_all(dir);
}

}  // namespace chatterbox_nano_manager_test
}  // namespace voxlet::tts
