// The LuxTts engine end to end on its TorchScript stand-in models, fetched
// from a loopback model hub, with a prompt recording spoken by espeak-ng and
// the English front end built from the package's resources: text in, 48 kHz
// speech out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/repo.h"
#include "voxlet/tts/luxtts/luxtts_manager.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

const std::filesystem::path kLuxModels = VOXLET_TTS_MODELS;

class LuxTtsTorchTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    ml::registerTorchScriptBackend();
    ASSERT_TRUE(std::filesystem::exists(kLuxModels / "luxtts" / "gpu" / "FmDecoder.mlmodelc"))
        << "the build writes the stand-in models into " << kLuxModels;
    voxlet::testing::publishFolder(hub, "Voxworks/luxtts-coreml", kLuxModels / "luxtts");
    prompt = root / "prompt.wav";
    const std::string command = "espeak-ng -v en-us -w " + prompt.string() +
                                " 'Hello there, and welcome to the show about recording studios.'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  std::filesystem::path prompt;
  const std::string promptText = "Hello there, and welcome to the show about recording studios.";
};

TEST_F(LuxTtsTorchTest, TextInThePromptsVoice) {
  voxlet::testing::CategoryLog log("LuxTtsSynthesizer");
  auto engine = LuxTtsManager::downloadAndCreate(std::nullopt, "gpu", ml::MLComputeUnits::cpuOnly);
  EXPECT_TRUE(std::filesystem::exists(cacheRoot() / "Models" / Repo(Repo::luxtts).folderName() / "vocoder" /
                                      "Vocoder555.mlmodelc"));
  const std::string text = "On the 4th of July 1976, the founders met. Read the text aloud!";
  const auto a = engine->synthesize(text, prompt, promptText, 1.0f, 1234);
  EXPECT_EQ(a.sampleRate, 48000);
  EXPECT_GT(a.promptFrames, 300);  // espeak-ng speaks the prompt for about 4 s
  EXPECT_LE(a.promptFrames, 469);
  EXPECT_EQ(a.featuresLength, a.promptFrames + a.generatedFrames);
  ASSERT_EQ(a.samples.size(), static_cast<size_t>((a.generatedFrames - 1) * 512));
  float peak = 0;
  for (float s : a.samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.01f);
  EXPECT_LE(peak, 1.0f);
  EXPECT_TRUE(log.contains("LuxTTS synth: prompt " + std::to_string(a.promptFrames) + " frames, generated " +
                           std::to_string(a.generatedFrames) + " frames "));

  EXPECT_EQ(a, engine->synthesize(text, prompt, promptText, 1.0f, 1234));
  EXPECT_NE(a.samples, engine->synthesize(text, prompt, promptText, 1.0f, 1235).samples);
  // Twice the speed, about half the new frames.
  const auto fast = engine->synthesize(text, prompt, promptText, 2.0f, 1234);
  EXPECT_NEAR(fast.generatedFrames, a.generatedFrames / 2.0, 1.0);
  engine->cleanup();
  EXPECT_FALSE(engine->isAvailable());
}

}  // namespace
}  // namespace voxlet::tts
