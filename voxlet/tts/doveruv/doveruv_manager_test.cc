/*
 * Exercises the engine from loading to joined audio, using test models written under the cache
 * root. Expected samples come from chunkAudio(), which runs the synthesizer directly on one chunk,
 * so the comparisons isolate what the manager adds: chunking, pauses and seeds. Except in the last
 * test, no front end is written and the engine runs on phoneme strings. That last test is compiled
 * only when VOXLET_TTS_LEXICON is defined.
 */
#include "voxlet/tts/doveruv/doveruv_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "voxlet/tts/doveruv/doveruv_model_store.h"
#include "voxlet/tts/testing/doveruv_test_models.h"
#include "voxlet/tts/testing/g2p_test_models.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

class DoveruvManagerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    // The plan is reached through a shared reference, so it is reset here to keep one test's
    // settings out of the next.
    testing::doveruvPlan() = testing::DoveruvPlan{};
    modelsRoot = cacheRoot() / "Models";
    // The folder must match the one the downloader derives for micro, or the files would count as
    // missing and a download would start. 192 is micro's latent channel count.
    testing::writeDoveruvModels(modelsRoot / "doveruv-v2-coreml" / "micro", 192);
  }
  void writeFrontEnd() {
    testing::writeLetterG2P(kokoroFolder());
#ifdef VOXLET_TTS_LEXICON
    std::filesystem::copy_file(VOXLET_TTS_LEXICON, kokoroFolder() / "us_lexicon_cache.json",
                               std::filesystem::copy_options::overwrite_existing);
#endif
  }
  // The manager holds a mutex and cannot be moved; returning it by value works because the object
  // is built directly in the caller's variable.
  DoveruvManager engine(float noise = 0.667f) {
    return DoveruvManager(DoveruvVariant::micro, modelsRoot, ml::MLComputeUnits::cpuOnly, noise, 1.0f);
  }
  // Gives the error text, or an empty string when synthesis succeeds. Exceptions of other types
  // pass through and fail the test.
  std::string failure(DoveruvManager& e, const std::string& ipa, uint64_t seed = 1) {
    try {
      e.synthesizeIpa(ipa, seed);
    } catch (const DoveruvError& err) {
      return err.what();
    }
    return "";
  }
  // The samples one chunk gives on its own.
  std::vector<float> chunkAudio(const std::string& chunk, uint64_t seed, float noise = 0.667f) {
    // A separate store keeps the reference audio independent of what the engine under test has
    // loaded or dropped.
    auto store = std::make_shared<DoveruvModelStore>(DoveruvVariant::micro, modelsRoot, ml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    return DoveruvSynthesizer{store, DoveruvVariant::micro}.synthesize(
        DoveruvSymbols::intersperse(DoveruvSymbols::sequence(chunk)), noise, 1.0f, seed);
  }
  std::filesystem::path modelsRoot;
};

TEST_F(DoveruvManagerTest, LifecycleAndPhonemeInput) {
  auto e = engine();
  EXPECT_FALSE(e.isAvailable());
  EXPECT_EQ(failure(e, "hə"), "Doveruv backend is not initialized; call initialize() first.");
  voxlet::testing::CategoryLog log("DoveruvManager");
  e.initialize();  // no front end anywhere: phonemes only
  EXPECT_TRUE(e.isAvailable());
  EXPECT_TRUE(log.contains("English frontend load failed ("));
  EXPECT_EQ(e.synthesizeIpa("həloʊ", 5), chunkAudio("həloʊ", 5));
  // Blanks give no chunks at all, whereas the digits below do form a chunk but map to no token,
  // hence the two different messages.
  EXPECT_EQ(failure(e, "   "), "Doveruv input processing failed: no speakable phonemes in input");
  EXPECT_EQ(failure(e, "123"), "Doveruv input processing failed: synthesis produced no audio");
  e.cleanup();
  EXPECT_FALSE(e.isAvailable());
  EXPECT_EQ(failure(e, "hə"), "Doveruv backend is not initialized; call initialize() first.");
  // cleanup() cleared the synthesizer, so this call builds a new store instead of returning early.
  e.initialize();
  EXPECT_EQ(e.synthesizeIpa("hə", 1).size(), chunkAudio("hə", 1).size());
}

TEST_F(DoveruvManagerTest, ChunksJoinWithPausesAndSeedsCountChunks) {
  auto e = engine();
  e.initialize();
  const std::string first = std::string(200, 'a') + "?";
  const std::string second(100, 'b');
  // 201 characters, a space and 100 more exceed the 240 limit, so the text is cut after the
  // question mark. The second chunk then uses seed 40 + 1 = 41.
  auto audio = e.synthesizeIpa(first + " " + second, 40);
  auto one = chunkAudio(first, 40), two = chunkAudio(second, 41);
  ASSERT_EQ(audio.size(), one.size() + 6720 + two.size());
  EXPECT_TRUE(std::equal(one.begin(), one.end(), audio.begin()));
  EXPECT_TRUE(std::all_of(audio.begin() + one.size(), audio.begin() + one.size() + 6720, [](float s) { return s == 0; }));
  EXPECT_TRUE(std::equal(two.begin(), two.end(), audio.end() - two.size()));
  // The seed of the second chunk wraps to 0.
  auto wrapped = e.synthesizeIpa(first + " " + second, std::numeric_limits<uint64_t>::max());
  auto wrappedTwo = chunkAudio(second, 0);
  EXPECT_TRUE(std::equal(wrappedTwo.begin(), wrappedTwo.end(), wrapped.end() - wrappedTwo.size()));
  // A skipped chunk (no known symbol) still leaves the pause after it.
  auto skipped = e.synthesizeIpa(std::string(239, '1') + " " + second, 3);
  // The digits are chunk 0 and end in no pause punctuation, which gives 1920 samples. The spoken
  // chunk has index 1, so its seed is 3 + 1 = 4.
  EXPECT_EQ(skipped.size(), 1920 + chunkAudio(second, 4).size());
}

TEST_F(DoveruvManagerTest, PausesFollowTheLastCharacter) {
  // The blank and tab after the full stop are trimmed before the lookup, and the ellipsis and dash
  // fall to the default.
  const std::vector<std::pair<std::string, int>> cases = {{"a?", 6720}, {"a!", 5760}, {"a. \t", 5280}, {"a;", 3840},
                                                          {"a:", 3120}, {"a,", 2160}, {"a…", 1920},  {"a—", 1920},
                                                          {"", 1920}};
  for (const auto& [chunk, samples] : cases) EXPECT_EQ(DoveruvManager::pauseSamples(chunk), samples) << chunk;
}

TEST_F(DoveruvManagerTest, TooManyTokensInOneChunk) {
  auto e = engine();
  e.initialize();
  std::string marked;
  // The letter and its combining mark count as one character for the chunker, so 240 pairs stay in
  // one chunk. They are two symbols each in the table, giving 480 ids and 2 * 480 + 1 = 961
  // tokens.
  for (int i = 0; i < 240; ++i) marked += "n\u0329";
  EXPECT_EQ(failure(e, marked), "Doveruv input processing failed: token count 961 out of range (1...512)");
}

#ifdef VOXLET_TTS_LEXICON
TEST_F(DoveruvManagerTest, SpeaksTextThroughTheEnglishFrontEnd) {
  writeFrontEnd();
  voxlet::testing::CategoryLog log("DoveruvManager");
  auto e = DoveruvManager::downloadAndCreate(DoveruvVariant::micro, modelsRoot, ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(log.contains("Doveruv micro ready — lexicon "));
  EXPECT_TRUE(log.contains("compute cpuOnly"));
  auto a = e->synthesizeText("Read the text aloud in 1976.", 9);
  // The same seed must reproduce the audio exactly, and the neighbouring seed below must change
  // it.
  EXPECT_EQ(a, e->synthesizeText("Read the text aloud in 1976.", 9));
  EXPECT_NE(a, e->synthesizeText("Read the text aloud in 1976.", 10));
  EXPECT_GT(a.size(), 1000u);
  try {
    e->synthesizeText("ÉÉÉ", 1);
    FAIL();
  } catch (const DoveruvError& err) {
    EXPECT_EQ(err.kind(), DoveruvError::Kind::phonemizationFailed);
  }
}
#endif

}  // namespace
}  // namespace voxlet::tts
