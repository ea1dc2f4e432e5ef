// Multilingual variants fetched from the loopback model hub: compiled bundles
// only, a complete download cached, an interrupted one completed, and a
// vocabulary with a stray "<blank>" piece repaired.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/asr/nemotron/testing/nemotron_test_support.h"
#include "voxlet/download/errors.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;
using download::testing::writeFile;
using M = StreamingNemotronMultilingualAsrManager;

// The hub files are registered under this name, so it has to equal the repository the manager asks
// for, or the downloads find nothing.
constexpr const char* kRepo = "Voxworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";

class VariantDownloadTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    testing::registerNemotronStandInKernels();
    // The writer returns paths relative to its folder. The same path serves to read the file back
    // and to name it on the hub, so both trees have one layout.
    for (const auto& file : testing::writeNemotronMultilingualStandIn(root / "publish", {}))
      hub.addFile(kRepo, "main", "latin/1120ms/" + file, readFile(root / "publish" / file));
    // A package beside the bundles, which a download never fetches.
    hub.addFile(kRepo, "main", "latin/1120ms/encoder.mlpackage/metadata.json", "{}");
  }
  // Where the manager is expected to put the variant: the hub's group and chunk folders, below a
  // folder of its own.
  fs::path variant() const { return root / "models/nemotron-multilingual/latin/1120ms"; }
  // "de" belongs to the latin group, which is why this call ends up in variant().
  fs::path download() { return M::downloadVariant("de", 1120, root / "models", nullptr); }
};

// Downloads twice. The first call must fetch and report progress, the second must answer from
// disk.
TEST_F(VariantDownloadTest, FetchesCompiledBundlesOnceAndUsesTheCacheAfterwards) {
  testing::LogCapture log;
  std::vector<double> progress;
  EXPECT_EQ(M::downloadVariant("de", 1120, root / "models",
                               [&](const download::DownloadProgress& p) { progress.push_back(p.fractionCompleted); }),
            variant());
  EXPECT_TRUE(log.contains("Downloading multilingual variant latin/1120ms (.mlmodelc only)..."));
  EXPECT_FALSE(progress.empty());
  EXPECT_TRUE(fs::exists(variant() / "encoder.mlmodelc/metadata.json"));
  EXPECT_FALSE(fs::exists(variant() / "encoder.mlpackage"));
  // The hub does offer a package, so an empty list shows that it was passed over and not merely
  // missing.
  EXPECT_TRUE(hub.requestsTo(".mlpackage").empty());

  // Both records are emptied so that the checks below see the second call alone.
  hub.server().clearRequests();
  log.clear();
  EXPECT_EQ(download(), variant());
  EXPECT_TRUE(log.contains("Using cached multilingual variant at " + variant().string()));
  // Not even a listing is requested, so the cached folder is judged by local files only.
  EXPECT_TRUE(hub.server().requests().empty());
}

// A folder counts as cached only if its bundles are there; metadata.json alone is not enough.
TEST_F(VariantDownloadTest, AnInterruptedDownloadIsCompletedNotTrusted) {
  // What a download that stopped after "metadata.json" leaves behind.
  writeFile(variant() / "metadata.json", readFile(root / "publish/metadata.json"));
  download();
  EXPECT_TRUE(fs::exists(variant() / "decoder.mlmodelc/metadata.json"));
  // A complete folder that lost a bundle afterwards is fetched again too.
  fs::remove_all(variant() / "encoder.mlmodelc");
  // With the earlier requests gone, any request for the encoder must come from the next call.
  hub.server().clearRequests();
  download();
  EXPECT_FALSE(hub.requestsTo("encoder.mlmodelc").empty());
  EXPECT_TRUE(fs::exists(variant() / "encoder.mlmodelc/metadata.json"));
}

TEST_F(VariantDownloadTest, AStrayBlankPieceIsRepairedFromTheHub) {
  download();
  auto vocabulary = nlohmann::json::parse(readFile(variant() / "tokenizer.json"));
  // Puts a blank piece at an ordinary id, which is the damage the manager looks for in a cached
  // vocabulary.
  vocabulary["42"] = "<blank>";
  writeFile(variant() / "tokenizer.json", vocabulary.dump());
  testing::LogCapture log;
  download();
  EXPECT_TRUE(log.contains("Cached tokenizer.json at " + (variant() / "tokenizer.json").string() +
                           " has a corrupt duplicate '<blank>' entry"));
  EXPECT_TRUE(log.contains("Repaired tokenizer.json for latin/1120ms"));
  // No set-aside copy of the damaged file may remain after a successful repair.
  EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));
  EXPECT_FALSE(M::tokenizerHasCorruptBlankEntry(variant() / "tokenizer.json", variant() / "metadata.json"));

  // When the fresh copy cannot be had, the cached one is kept and used.
  writeFile(variant() / "tokenizer.json", vocabulary.dump());
  // The fault is permanent, so repeating the request cannot succeed and the fallback has to be
  // taken.
  hub.setPermanentFault("tokenizer.json", download::testing::statusFault(404));
  log.clear();
  EXPECT_EQ(download(), variant());
  EXPECT_TRUE(log.contains("Could not re-download tokenizer.json ("));
  // The file is still the damaged one, which shows that the failed fetch neither removed nor
  // emptied it.
  EXPECT_TRUE(M::tokenizerHasCorruptBlankEntry(variant() / "tokenizer.json", variant() / "metadata.json"));
}

// Follows a set from download through sharing to decoding: the token ids that come out must be
// those of the words rendered into the audio.
TEST_F(VariantDownloadTest, DownloadAndPreloadGivesASetToStreamWith) {
  const auto set = M::downloadAndPreloadShared("en", 1120, root / "models", std::nullopt, nullptr);
  M r;
  r.loadFromShared(set);
  const auto words = testing::nemotronWordScript(4, 2, 3);
  r.process(testing::renderNemotronWords(words, 17920));
  std::vector<int64_t> got;
  for (const auto& t : r.finishWithTokenTimings().second) got.push_back(t.tokenId);
  EXPECT_EQ(got, testing::expectedNemotronWords(words));
  // Other groups live in their own folders; offline, nothing is fetched.
  download::HFClient::setOfflineMode(true);
  // "ja" maps to the multilingual group, whose folder was never fetched here. The latin files on
  // disk must not be used in its place, so the call throws.
  EXPECT_THROW(M::downloadVariant("ja", 1120, root / "models", nullptr), download::DownloadError);
}

// A bare code matches in any letter case. A region suffix, with hyphen or underscore, or an empty
// code falls to the multilingual group.
TEST(VariantNamesTest, LanguageGroups) {
  for (const char* latin : {"en", "EN", "De", "pt", "it", "es", "fr"}) EXPECT_EQ(M::languageDirectory(latin), "latin") << latin;
  for (const char* other : {"en-US", "pt_BR", "ja", ""}) EXPECT_EQ(M::languageDirectory(other), "multilingual") << other;
}

// With a vocab_size of 13087, a blank under 13087 is the proper one and a blank under 42 is a
// stray.
TEST(VariantNamesTest, StrayBlankPieces) {
  voxlet::testing::TempFolder dir;
  writeFile(dir / "metadata.json", R"({"vocab_size": 13087})");
  // The key " 42" is not taken as a number, and the piece must match "<blank>" in exact case. A
  // file that is not an object of strings is not reported: the value 5 hides the stray at 42.
  const std::pair<const char*, bool> cases[] = {
      {R"({"13087": "<blank>", "1": "a"})", false}, {R"({"13087": "<blank>", "42": "<blank>"})", true},
      {R"({"+13087": "<blank>"})", false},          {R"({"013087": "<blank>"})", false},
      {R"({"x": "<blank>", " 42": "<blank>"})", false}, {R"({"42": "<BLANK>"})", false},
      {R"(["<blank>"])", false},                    {R"({"42": "<blank>", "1": 5})", false},
      {"not json", false},
  };
  for (const auto& [text, corrupt] : cases) {
    writeFile(dir / "tokenizer.json", text);
    EXPECT_EQ(M::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "metadata.json"), corrupt) << text;
  }
  EXPECT_FALSE(M::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "missing.json"));
}

}  // namespace
}  // namespace voxlet
