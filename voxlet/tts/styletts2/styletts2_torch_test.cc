// The StyleTTS2 engine end to end on its stand-in models (libtorch), fetched
// from a loopback model hub with the English front end's stand-ins: text in
// the voice of a reference recording, to 24 kHz samples in a WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/styletts2/styletts2_manager.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

const std::filesystem::path kStandins = VOXLET_STYLETTS2_STANDINS;
const std::filesystem::path kStyleModels = VOXLET_TTS_MODELS;

class StyleTTS2TorchTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the lines below use the hub and root it provides.
    TtsHubTest::SetUp();
    ml::registerTorchScriptBackend();
    ASSERT_TRUE(std::filesystem::exists(kStandins / "iteration_3" / "compiled" / "bert_fp16.mlmodelc"));
    voxlet::testing::publishFolder(hub, "Voxworks/StyleTTS-2-coreml", kStandins);
    voxlet::testing::publishFolder(hub, "Voxworks/kokoro-82m-coreml", kStyleModels / "kokoro");
    // The small lexicon holds "read", "the", "text" and "aloud"; the other words of the test
    // sentences have no entry in it.
    hub.addFile("Voxworks/kokoro-82m-coreml", "main", "us_lexicon_cache.json",
                R"({"lower": {"read": ["ɹ", "i", "d"], "the": ["ð", "ə"], "text": ["t", "ɛ", "k", "s", "t"],)"
                R"( "aloud": ["ə", "l", "W", "d"]}, "caseSensitive": {"A": ["A"], "I": ["I"]}})");
    voice = root / "voice.wav";
    std::vector<float> samples(24000);
    // One second of a 150 Hz tone, 160 samples per cycle. The slow factor swings between 0 and 1
    // about every 6,283 samples, so the level varies and never exceeds 0.3.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 150.0f * float(i) / 24000.0f) *
                   (0.5f + 0.5f * std::sin(float(i) * 0.001f));
    const auto wav = AudioWAV::data(samples, 24000, false);
    // The temporary stream closes at the end of the statement, so the recording is complete on
    // disk before the test reads it.
    std::ofstream(voice, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  }
  std::filesystem::path voice;
};

TEST_F(StyleTTS2TorchTest, TextToAWavFileThroughTheHub) {
  auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, ml::MLComputeUnits::cpuOnly);
  const auto folder = cacheRoot() / "Models" / "styletts2";
  EXPECT_TRUE(std::filesystem::exists(folder / "decoder_upsample_fp16.mlmodelc"));
  // Creating the manager must leave this bucket model unfetched; the t256 check near the end shows
  // the other half, a bucket model appearing once a long text needs it.
  EXPECT_FALSE(std::filesystem::exists(folder / "bert_fp16_t64.mlmodelc"));

  const std::string text = "Read the text aloud, and fix what sounds wrong!";
  const auto a = manager->synthesizeText(text, voice, 0.3f, 0.7f, 42);
  // Samples are compared exactly: the same seed must repeat the output bit for bit in value, while
  // seed 43 must change it.
  EXPECT_EQ(a, manager->synthesizeText(text, voice, 0.3f, 0.7f, 42));
  EXPECT_NE(a, manager->synthesizeText(text, voice, 0.3f, 0.7f, 43));
  // More than half a second at 24 kHz, which rules out an empty or badly truncated result.
  ASSERT_GT(a.size(), 12000u);
  float peak = 0;
  for (float s : a) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.01f);
  EXPECT_LE(peak, 1.0f);

  // A long text runs in chunks through the bucket models, fetched on first use.
  std::string longText;
  // Twelve sentences of 48 characters make 576 characters, while the length check below asks for
  // just over four times the short result, leaving room for different pacing.
  for (int i = 0; i < 12; ++i) longText += "Read the text aloud, and fix what sounds wrong. ";
  const auto b = manager->synthesizeText(longText, voice, 0.3f, 0.7f, 42);
  EXPECT_GT(b.size(), 4 * a.size());
  EXPECT_TRUE(std::filesystem::exists(folder / "bert_fp16_t256.mlmodelc"));

  const auto wav = AudioWAV::data(a, 24000, false);
  const auto file = root / "styletts2.wav";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  // For this file ffprobe's duration_ts counts samples, so it must equal the vector's size.
  // Merging stderr into the output makes a probe error appear in the failed comparison.
  EXPECT_EQ(testing::commandOutput("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 '" + file.string() +
                "' 2>&1"),
            "24000,1," + std::to_string(a.size()) + "\n");
}

}  // namespace
}  // namespace voxlet::tts
