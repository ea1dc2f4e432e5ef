/*
 * Runs the downloader against a test hub: a test publishes files with hub.addFile, calls an ensure
 * function, then checks the returned path, the files on disk and the requests the hub recorded.
 * Clearing the recorded requests before a step is what lets a test prove that cached files were
 * reused or that just the damaged part was fetched. Log lines are checked where a missing asset is
 * reported by an empty result instead of an exception.
 */
#include "voxlet/tts/kokoro/ruzuzavav_resource_downloader.h"

#include <gtest/gtest.h>

#include "voxlet/model_names.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_model_cache_migration.h"
#include "voxlet/tts/kokoro/ruzuzavav_vocab.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts::kokoro {
namespace {

namespace fs = std::filesystem;
namespace D = RuzuzaVavResourceDownloader;
using download::testing::payload;
using download::testing::readFile;
using download::testing::statusFault;
using download::testing::writeFile;

// Must equal the repository id the variants resolve to, or the downloader would not find what the
// tests publish.
const std::string kRepo = "Voxworks/kokoro-82m-coreml";

// Builds a full-size pack with values from -1 to 0.998. Seed 1 gives 1/500 - 1 = -0.998 for
// element 0 and 8/500 - 1 = -0.984 for element 1, so packs of different small seeds differ and a
// comparison tells which one was stored.
std::string pack(unsigned seed) {
  std::vector<float> v(RuzuzaVavVoicePack::kElementCount);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float((i * 7 + seed) % 1000) / 500.0f - 1.0f;
  return RuzuzaVavVoicePack(v).binaryData();
}

// Writes the pack as an object with keys "1" to "510", each holding 256 numbers: 510 * 256 * 4
// bytes = 522,240. std::to_string keeps six decimals, so the values are rounded and a converted
// pack need not equal pack(seed) byte for byte.
std::string jsonPack(unsigned seed) {
  const auto bytes = pack(seed);
  const auto* f = reinterpret_cast<const float*>(bytes.data());
  std::string out = "{";
  for (int r = 0; r < 510; ++r) {
    out += (r ? ",\"" : "\"") + std::to_string(r + 1) + "\":[";
    for (int c = 0; c < 256; ++c) out += (c ? "," : "") + std::to_string(double(f[r * 256 + c]));
    out += "]";
  }
  return out + "}";
}

// The paths repeat what modelsBase and repositoryDirectory yield without a caller's directory;
// ane() is the folder English, Spanish and French share.
class RuzuzaVavDownloaderTest : public tts::testing::TtsHubTest {
 protected:
  fs::path models() const { return cacheRoot() / "Models"; }
  fs::path ane() const { return models() / "kokoro-82m-coreml" / "ANE"; }

  // The ANE repository: seven bundles whose program carries the marker, the
  // vocabulary and the default voice.
  void publishAne(const std::string& program = "main [FlexibleShapeInformation = x]") {
    // Three files per bundle are enough for ensureModels to accept it; the weights and analytics
    // files are not published.
    for (auto stage : allStages()) {
      const std::string b = "ANE/" + std::string(bundleName(stage)) + "/";
      hub.addFile(kRepo, "main", b + "coremldata.bin", payload(64, 1));
      hub.addFile(kRepo, "main", b + "model.mil", program);
      hub.addFile(kRepo, "main", b + "metadata.json", "{\"backend\": \"none\"}");
    }
    hub.addFile(kRepo, "main", "ANE/vocab.json", "{\"a\": 1}");
    // Has to be a full pack, since a default voice of another size would be listed as unsound at
    // the next call.
    hub.addFile(kRepo, "main", "ANE/af_heart.bin", pack(1));
  }
};

// Covers a first download, reuse by another variant, repair of two kinds of damage and a caller's
// own directory.
TEST_F(RuzuzaVavDownloaderTest, ModelsAreFetchedOnceAndDamageIsRepaired) {
  publishAne();
  EXPECT_EQ(D::repositoryDirectory(RuzuzaVavVariant::spanish, std::nullopt), ane());
  EXPECT_EQ(D::repositoryDirectory(RuzuzaVavVariant::mandarin, root / "D"), root / "D/kokoro-82m-coreml/ANE-zh");
  EXPECT_EQ(D::ensureModels(RuzuzaVavVariant::english, std::nullopt), ane());
  for (const auto& name : ModelNames::RuzuzaVav::requiredModels()) EXPECT_TRUE(fs::exists(ane() / name)) << name;

  // French shares the folder: nothing is fetched.
  hub.server().clearRequests();
  EXPECT_EQ(D::ensureModels(RuzuzaVavVariant::french, std::nullopt), ane());
  EXPECT_TRUE(hub.server().requests().empty());

  // A bundle without its compiled data, and a cut-short default voice, are fetched again.
  fs::remove(ane() / "KokoroVocoder.mlmodelc" / "coremldata.bin");
  // 1000 bytes differ from the 522,240 of a whole pack, so the file is removed and fetched again;
  // the vocoder bundle is caught by the bundle check instead.
  fs::resize_file(ane() / "af_heart.bin", 1000);
  D::ensureModels(RuzuzaVavVariant::english, std::nullopt);
  EXPECT_TRUE(fs::exists(ane() / "KokoroVocoder.mlmodelc" / "coremldata.bin"));
  EXPECT_EQ(readFile(ane() / "af_heart.bin"), pack(1));
  // The record was cleared before the French call, so these counts cover the repair: the damaged
  // bundle must be requested, an intact one at most once.
  EXPECT_FALSE(hub.requestsTo("KokoroVocoder.mlmodelc/coremldata.bin").empty());
  EXPECT_TRUE(hub.requestsTo("KokoroAlbert.mlmodelc/coremldata.bin").size() <= 1);

  // A caller's directory replaces the base.
  D::ensureModels(RuzuzaVavVariant::english, root / "D");
  // No "Models" level appears below a caller's directory.
  EXPECT_TRUE(fs::exists(root / "D/kokoro-82m-coreml/ANE/KokoroTail_v2.mlmodelc/model.mil"));
}

// Installs a current set first and then overwrites just the programs, so the bundles keep their
// other files and the second call has to notice the old program text.
TEST_F(RuzuzaVavDownloaderTest, LegacyBundlesAreMigratedThroughTheHub) {
  publishAne();
  D::ensureModels(RuzuzaVavVariant::english, std::nullopt);
  // An older cache: every program lacks the marker.
  for (auto stage : allStages()) writeFile(ane() / bundleName(stage) / "model.mil", "program(1.0) main");
  D::ensureModels(RuzuzaVavVariant::english, std::nullopt);
  EXPECT_TRUE(RuzuzaVavModelCompatibility::existingBundlesRequiringMigration(
                  ane(), ModelNames::RuzuzaVav::requiredCoreMLModels())
                  .empty());
  // A finished migration must not leave its backup copies beside the bundles.
  for (const auto& e : fs::directory_iterator(ane()))
    EXPECT_FALSE(e.path().string().ends_with(RuzuzaVavModelCompatibility::kBackupSuffix)) << e.path();
}

// Follows a voice through the stages of ensureVoicePack: raw file, JSON fallback, cached result,
// voices subfolder and the failures. ensureModels is not called first, so the target folders are
// made by ensureVoicePack itself.
TEST_F(RuzuzaVavDownloaderTest, VoicePacksRawAndJson) {
  const auto repoDir = ane();
  hub.addFile(kRepo, "main", "ANE/af_heart.bin", pack(1));
  hub.addFile(kRepo, "main", "voices/af_bella.json", jsonPack(2));
  // 522,236 bytes: the download succeeds, and the size check alone must reject it.
  hub.addFile(kRepo, "main", "ANE/am_adam.bin", pack(3).substr(4));  // one float short
  hub.addFile(kRepo, "main", "voices/am_adam.json", jsonPack(3));
  hub.addFile(kRepo, "main", "ANE-zh/voices/zf_001.bin", pack(4));

  EXPECT_EQ(D::ensureVoicePack("af_heart", repoDir, RuzuzaVavVariant::english), repoDir / "af_heart.bin");
  EXPECT_EQ(readFile(repoDir / "af_heart.bin"), pack(1));
  // Only JSON on the hub (the .bin answers 404): converted to the raw form.
  EXPECT_EQ(D::ensureVoicePack("af_bella", repoDir, RuzuzaVavVariant::english), repoDir / "af_bella.bin");
  // Compared with the parsed JSON rather than pack(2), because the decimal text rounds the values.
  EXPECT_EQ(RuzuzaVavVoicePack::load(repoDir / "af_bella.bin").binaryData(),
            RuzuzaVavVoicePack::loadFromJSON(jsonPack(2)).binaryData());
  // A .bin of the wrong length falls back to JSON as well.
  D::ensureVoicePack("am_adam", repoDir, RuzuzaVavVariant::english);
  EXPECT_EQ(fs::file_size(repoDir / "am_adam.bin"), 522240u);
  // Once converted, no further request.
  hub.server().clearRequests();
  D::ensureVoicePack("af_bella", repoDir, RuzuzaVavVariant::english);
  EXPECT_TRUE(hub.server().requests().empty());

  const auto zh = models() / "kokoro-82m-coreml" / "ANE-zh";
  EXPECT_EQ(D::ensureVoicePack("zf_001", zh, RuzuzaVavVariant::mandarin), zh / "voices/zf_001.bin");

  // Returns the error text, or an empty string when the call succeeds; exceptions of other types
  // escape and fail the test.
  auto message = [&](const std::string& voice, RuzuzaVavVariant variant, const fs::path& dir) -> std::string {
    try {
      D::ensureVoicePack(voice, dir, variant);
    } catch (const RuzuzaVavError& e) {
      return e.what();
    }
    return "";
  };
  // Japanese has no JSON fallback.
  hub.server().clearRequests();
  EXPECT_EQ(message("jf_nope", RuzuzaVavVariant::japanese, models() / "kokoro-82m-coreml/ANE-ja"),
            "RuzuzaVav voice 'jf_nope' is not available for the japanese variant. Available: jf_alpha, "
            "jf_gongitsune, jf_nezumi, jf_tebukuro, jm_kumo");
  // Shows that a variant with a voices subfolder gives up before asking for JSON.
  EXPECT_TRUE(hub.requestsTo(".json").empty());
  // A broken JSON pack is "not found" and leaves no file.
  hub.addFile(kRepo, "main", "voices/bf_emma.json", "{\"1\": [1, 2]}");
  // No binary is published for this voice, so the JSON is reached; its single short row is refused
  // by the parser.
  EXPECT_NE(message("bf_emma", RuzuzaVavVariant::english, repoDir).find("voice 'bf_emma' is not available"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(repoDir / "bf_emma.bin"));
  // Names are cleaned; nothing left is refused.
  EXPECT_EQ(message("!! ", RuzuzaVavVariant::english, repoDir), "RuzuzaVav download failed: Invalid voice name: !! ");
  hub.addFile(kRepo, "main", "ANE/afheart.bin", pack(5));
  // The space and the "!" are dropped, so both the hub path and the local file use "afheart".
  EXPECT_EQ(D::ensureVoicePack("af heart!", repoDir, RuzuzaVavVariant::english), repoDir / "afheart.bin");
}

// Checks how the front-end steps treat incomplete sets: a missing optional asset gives an empty
// result, and files already present are kept.
TEST_F(RuzuzaVavDownloaderTest, FrontEndAssets) {
  const auto zh = models() / "kokoro-82m-coreml" / "ANE-zh";
  hub.addFile(kRepo, "main", "ANE-zh/assets/jieba_hmm_start.bin", payload(32, 1));
  hub.addFile(kRepo, "main", "ANE-zh/assets/jieba_hmm_emit.bin", payload(32, 2));
  voxlet::testing::CategoryLog log("RuzuzaVavResourceDownloader");
  // The start file arrives, the trans file is missing, and the emit file is then not even
  // requested: the step stops at the first failure but keeps what it fetched.
  EXPECT_FALSE(D::ensureMandarinJiebaHmm(zh));
  EXPECT_TRUE(fs::exists(zh / "g2p/jieba_hmm_start.bin"));
  EXPECT_TRUE(hub.requestsTo("jieba_hmm_emit.bin").empty());
  EXPECT_TRUE(log.contains("Jieba HMM asset 'jieba_hmm_trans.bin' unavailable ("));
  hub.addFile(kRepo, "main", "ANE-zh/assets/jieba_hmm_trans.bin", payload(32, 3));
  // With the missing file published, a repeated call completes the set; hub files from assets/ are
  // stored under g2p/.
  EXPECT_EQ(D::ensureMandarinJiebaHmm(zh), zh / "g2p");

  // g2pW text files without the model bundle: dict-only.
  hub.addFile(kRepo, "main", "ANE-zh/g2pw/vocab.txt", "[PAD]\n");
  hub.addFile(kRepo, "main", "ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "行 xing2\n");
  EXPECT_FALSE(D::ensureMandarinG2pw(zh));
  EXPECT_TRUE(log.contains("g2pW CoreML bundle missing at "));

  // Multilingual bundles: only the incomplete one is fetched.
  const auto kokoro = models() / "kokoro";
  for (const char* bundle : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"})
    for (const auto& file : D::compiledBundleFiles()) {
      // Both bundles are placed on the hub and on disk, so removing one encoder file below is the
      // sole reason for a download.
      hub.addFile(kRepo, "main", std::string(bundle) + "/" + file, payload(16, 4));
      writeFile(kokoro / bundle / file, payload(16, 4));
    }
  fs::remove(kokoro / "MultilingualG2PEncoder.mlmodelc/analytics/coremldata.bin");
  hub.server().clearRequests();
  D::ensureMultilingualG2PAssets(std::nullopt);
  EXPECT_TRUE(fs::exists(kokoro / "MultilingualG2PEncoder.mlmodelc/analytics/coremldata.bin"));
  EXPECT_TRUE(hub.requestsTo("MultilingualG2PDecoder").empty());

  // Lexicons: fetched once into Models/kokoro.
  hub.addFile(kRepo, "main", "es_lexicon_cache.json", "{\"lower\": {}}");
  EXPECT_EQ(D::ensureLexiconCache("es_lexicon_cache.json", std::nullopt), kokoro / "es_lexicon_cache.json");
  EXPECT_FALSE(D::ensureEnglishLexicon(std::nullopt));  // not on the hub
  hub.addFile(kRepo, "main", "us_lexicon_cache.json", "{\"lower\": {}}");
  // The result is the folder holding the lexicon, whereas ensureLexiconCache returns the file
  // itself.
  EXPECT_EQ(D::ensureEnglishLexicon(std::nullopt), kokoro);
}

TEST_F(RuzuzaVavDownloaderTest, JapaneseAssetThatFailsItsCheckIsFetchedAgain) {
  const fs::path assets = KOKORO_JA_DIR;
  // The test needs real dictionary files, since the step checks their content; a build without
  // them skips it.
  if (assets.empty()) GTEST_SKIP() << "needs the package mecab-ipadic: the build made no Japanese dictionary";
  for (const auto& name : RuzuzaVavConstants::japaneseG2PFiles())
    hub.addFile(kRepo, "main", "ANE-ja/assets/" + name, readFile(assets / name));
  const auto ja = models() / "kokoro-82m-coreml" / "ANE-ja";
  EXPECT_EQ(D::ensureJapaneseG2P(ja), ja / "g2p");
  const auto matrix = readFile(assets / "matrix.bin");
  // Half a matrix is still a non-empty file, so a test for mere presence would accept it.
  writeFile(ja / "g2p/matrix.bin", matrix.substr(0, matrix.size() / 2));
  hub.server().clearRequests();
  voxlet::testing::CategoryLog log("RuzuzaVavResourceDownloader");
  D::ensureJapaneseG2P(ja);
  EXPECT_TRUE(log.contains("Cached Japanese G2P asset 'matrix.bin' rejected ("));
  EXPECT_EQ(readFile(ja / "g2p/matrix.bin"), matrix);
  // One request in total: the other Japanese files passed their check and were not fetched again.
  EXPECT_EQ(hub.server().requests().size(), 1u);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
