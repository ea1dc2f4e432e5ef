// The SenseVoice recognizer on its stand-in models on libtorch, fetched from a
// loopback model hub: words and tags of a level-coded recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/sensevoice/sense_voice_manager.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::levelCodedAudio;
using testing::levelCodedScript;
using testing::levelCodedText;

class SenseVoiceTorchTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    EngineHubTest::SetUp();
    ml::registerTorchScriptBackend();
    testing::publishFolder(hub, "Voxworks/sensevoice-small-coreml", fs::path(VOXLET_ASR_MODELS) / "sensevoice");
  }
};

TEST_F(SenseVoiceTorchTest, FetchedLoadedAndTranscribing) {
  auto manager = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16);
  const auto words = levelCodedScript(20, 0.3, 0.5, 0.3);
  auto result = manager->transcribeDetailed(levelCodedAudio(words, 10.5));
  EXPECT_EQ(result.text, levelCodedText(words));
  EXPECT_THAT(result.tags, ElementsAre("zh", "NEUTRAL", "Speech", "woitn"));
  EXPECT_EQ(result.language, "zh");

  // Two minutes is more than one pass holds.
  const auto many = levelCodedScript(190, 0.4, 0.63, 0.3);
  auto longer = manager->transcribeDetailed(levelCodedAudio(many, 120.0));
  EXPECT_EQ(longer.text, levelCodedText(many));
  EXPECT_FALSE(longer.truncated);
}

}  // namespace
}  // namespace voxlet
