// The Kokoro engine end to end on its stand-in models (libtorch), served by a
// loopback model hub with the front-ends' assets: text in every variant to
// phonemes, ids, the seven stages and a 24 kHz WAV file, and the chain's
// output checked against the reference the stand-in tool computed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"
#include "voxlet/tts/kokoro/ruzuzavav_error.h"
#include "voxlet/tts/kokoro/ruzuzavav_manager.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts::kokoro {
namespace {

namespace fs = std::filesystem;
const fs::path kRuzuzavavModels = VOXLET_TTS_MODELS;
const fs::path kStandins = KOKORO_ENGINE_STANDINS;
const std::string kRepo = "Voxworks/kokoro-82m-coreml";

class RuzuzaVavTorchTest : public tts::testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    ml::registerTorchScriptBackend();
    ASSERT_TRUE(fs::exists(kStandins / "repo/ANE/KokoroAlbert.mlmodelc/model.pt"))
        << "the build writes the stand-ins into " << kStandins;
    voxlet::testing::publishFolder(hub, kRepo, kStandins / "repo");
    voxlet::testing::publishFolder(hub, kRepo, kRuzuzavavModels / "kokoro");
#ifdef VOXLET_TTS_LEXICON
    hub.addFile(kRepo, "main", "us_lexicon_cache.json", download::testing::readFile(VOXLET_TTS_LEXICON));
#endif
    for (const char* name : {"fr_lexicon_cache.json", "es_lexicon_cache.json"})
      if (fs::exists(fs::path(KOKORO_LEXICON_DIR) / name))
        hub.addFile(kRepo, "main", name, download::testing::readFile(fs::path(KOKORO_LEXICON_DIR) / name));
    for (const char* name : {"pinyin_single.bin", "pinyin_phrases.bin", "jieba_hmm_start.bin", "jieba_hmm_trans.bin",
                             "jieba_hmm_emit.bin"})
      hub.addFile(kRepo, "main", std::string("ANE-zh/assets/") + name,
                  download::testing::readFile(testing::mandarinAssets() / name));
    voxlet::testing::publishFolder(hub, kRepo, kRuzuzavavModels / "g2pw", "ANE-zh/g2pw/");
#ifdef KOKORO_JA_DIR
    for (const auto& name : RuzuzaVavConstants::japaneseG2PFiles())
      hub.addFile(kRepo, "main", "ANE-ja/assets/" + name,
                  download::testing::readFile(fs::path(KOKORO_JA_DIR) / name));
#endif
  }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

RuzuzaVavVariant variantOf(const std::string& sub) {
  return sub == "ANE-zh" ? RuzuzaVavVariant::mandarin
                         : sub == "ANE-ja" ? RuzuzaVavVariant::japanese : RuzuzaVavVariant::english;
}

// The chain on the stand-ins gives what the stand-in tool computed with the
// same conversions: a stage out of order, a wrong style row (or half) or a
// half-precision conversion that rounds differently would not.
TEST_F(RuzuzaVavTorchTest, ChainMatchesTheReferenceInEveryRepository) {
  for (const char* sub : {"ANE", "ANE-zh", "ANE-ja"}) {
    SCOPED_TRACE(sub);
    const auto reference = nlohmann::json::parse(download::testing::readFile(kStandins / "reference" / (std::string(sub) + ".json")));
    RuzuzaVavManager manager(variantOf(sub), std::nullopt, std::nullopt, RuzuzaVavComputeUnits::cpuOnly());
    for (const auto& c : reference["cases"]) {
      const auto phonemes = c["phonemes"].get<std::string>();
      SCOPED_TRACE(phonemes + " / " + c["voice"].get<std::string>());
      auto result = manager.synthesizeFromPhonemesDetailed(phonemes, c["voice"].get<std::string>(), c["speed"].get<float>());
      EXPECT_EQ(result.inputIds, c["inputIds"].get<std::vector<int32_t>>());
      EXPECT_EQ(result.predictedDurations, c["durations"].get<std::vector<int32_t>>());
      const auto expected = c["samples"].get<std::vector<float>>();
      ASSERT_EQ(result.samples.size(), expected.size());
      double worst = 0;
      for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, double(std::abs(result.samples[i] - expected[i])));
      EXPECT_LT(worst, 1e-5);
      EXPECT_EQ(result.samples.size(), size_t(result.acousticFrames) * 600);
    }
  }
  // The JSON-only voice was converted into the raw form.
  EXPECT_EQ(fs::file_size(cacheRoot() / "Models/kokoro-82m-coreml/ANE/af_bella.bin"), 522240u);
}

TEST_F(RuzuzaVavTorchTest, ARowOrHalfOfAnotherVoiceChangesTheSound) {
  RuzuzaVavManager manager(RuzuzaVavVariant::english, std::nullopt, std::nullopt, RuzuzaVavComputeUnits::cpuOnly());
  const std::string phonemes = "həlˈO wˈɜɹld!";
  auto base = manager.synthesizeFromPhonemesDetailed(phonemes);
  auto vocab = manager.store()->vocabulary();
  auto pack = manager.store()->voicePack("af_heart");
  auto run = [&](std::vector<float> s, std::vector<float> t) {
    return RuzuzaVavSynthesizer::synthesize(vocab.encode(phonemes), s, t, 1.0f, manager.store()->models()).samples;
  };
  auto [s, t] = pack->slice(RuzuzaVavVocab::phonemeLength(phonemes));
  EXPECT_EQ(run(s, t), base.samples);
  auto [s2, t2] = pack->slice(RuzuzaVavVocab::phonemeLength(phonemes) + 1);
  EXPECT_NE(run(s2, t2), base.samples);  // the neighbouring row
  EXPECT_NE(run(t, s), base.samples);    // halves swapped
}

struct TextCase {
  RuzuzaVavVariant variant;
  const char* text;
};

TEST_F(RuzuzaVavTorchTest, TextToWavInEveryVariant) {
  std::vector<TextCase> cases = {{RuzuzaVavVariant::english, "Hello world, read the text aloud."},
                                 {RuzuzaVavVariant::spanish, "Hola, ¿cómo estás?"},
                                 {RuzuzaVavVariant::french, "Bonjour tout le monde."},
                                 {RuzuzaVavVariant::mandarin, "你好，我们走吧。"}};
#ifdef KOKORO_JA_DIR
  cases.push_back({RuzuzaVavVariant::japanese, "こんにちは、元気ですか。"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.variant)));
    RuzuzaVavManager manager(c.variant, std::nullopt, std::nullopt, RuzuzaVavComputeUnits::cpuOnly());
    manager.initialize();
    auto detailed = manager.synthesizeDetailed(c.text);
    EXPECT_TRUE(detailed.normalizedText);
    EXPECT_EQ(detailed.phonemes, manager.phonemes(c.text));
    EXPECT_GT(detailed.inputIds.size(), 4u) << detailed.phonemes;
    EXPECT_EQ(detailed.samples.size(), size_t(detailed.acousticFrames) * 600);
    float peak = 0;
    for (float x : detailed.samples) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.01f);
    // The text path is the phoneme path on the front-end's phonemes.
    EXPECT_EQ(manager.synthesizeFromPhonemesDetailed(detailed.phonemes).samples, detailed.samples);

    const auto wav = manager.synthesize(c.text);
    ASSERT_EQ(wav.size(), 44 + 2 * detailed.samples.size());
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 24), 24000u);
    EXPECT_EQ(le32(wav, 40), 2 * detailed.samples.size());
  }
}

TEST_F(RuzuzaVavTorchTest, MandarinCustomLexiconAndPhonemeInput) {
  RuzuzaVavManager manager(RuzuzaVavVariant::mandarin, std::nullopt, std::nullopt, RuzuzaVavComputeUnits::cpuOnly());
  // Text without Han characters goes to the encoder as it is.
  auto [normalized, phonemes] = manager.resolveFrontend("ㄋㄧㄏㄠ");
  EXPECT_FALSE(normalized);
  EXPECT_EQ(phonemes, "ㄋㄧㄏㄠ");
  const auto before = manager.phonemes("你好");
  // Set before the pipeline is rebuilt, kept across cleanup.
  manager.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 @ㄏㄠ3ㄏㄠ3\n"));
  const auto custom = manager.phonemes("你好");
  EXPECT_NE(custom, before);
  EXPECT_NE(custom.find("ㄏㄠ3ㄏㄠ3"), std::string::npos) << custom;
  manager.cleanup();
  EXPECT_EQ(manager.phonemes("你好"), custom);
  // Another variant accepts it without effect.
  RuzuzaVavManager english(RuzuzaVavVariant::english, std::nullopt, std::nullopt, RuzuzaVavComputeUnits::cpuOnly());
  english.setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 @ㄏㄠ3\n"));
}

TEST_F(RuzuzaVavTorchTest, SynthesesRunWhileAnotherThreadCleansUp) {
  RuzuzaVavManager manager(RuzuzaVavVariant::english, std::nullopt, std::nullopt, RuzuzaVavComputeUnits::cpuOnly());
  const std::string phonemes = "ðə kwˈɪk bɹˈWn fˈɑks";
  const auto expected = manager.synthesizeFromPhonemesDetailed(phonemes).samples;
  std::atomic<bool> done{false};
  std::atomic<int> cleanups{0};
  std::thread cleaner([&] {
    while (!done) {
      manager.cleanup();
      ++cleanups;
      std::this_thread::yield();
    }
  });
  int mismatches = 0;
  // A busy machine may not run the cleaner before a dozen syntheses are
  // done, so they go on until it has run a few times.
  for (int i = 0; i < 12 || (cleanups.load() < 3 && i < 1000); ++i) {
    try {
      if (manager.synthesizeFromPhonemesDetailed(phonemes).samples != expected) ++mismatches;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "synthesis " << i << " failed: " << e.what();
    }
  }
  done = true;
  cleaner.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(cleanups.load(), 0);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
