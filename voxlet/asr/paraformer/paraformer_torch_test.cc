// The Paraformer recognizer on its stand-in models on libtorch, fetched from a
// loopback model hub: a level-coded recording, short and long enough to be
// cut, with and without timestamps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/paraformer/paraformer_manager.h"
#include "voxlet/asr/paraformer/testing/scripted_paraformer.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using testing::cjkPiece;
using testing::cjkText;
using testing::levelCodedAudio;
using testing::levelCodedScript;

class ParaformerTorchTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    EngineHubTest::SetUp();
    ml::registerTorchScriptBackend();
    testing::publishFolder(hub, "Voxworks/paraformer-large-zh-coreml", fs::path(VOXLET_ASR_MODELS) / "paraformer");
  }
};

TEST_F(ParaformerTorchTest, FetchedLoadedAndTranscribing) {
  auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
  const auto words = levelCodedScript(10, 0.3, 0.5, 0.3);
  const auto audio = levelCodedAudio(words, 5.5);
  EXPECT_EQ(manager->transcribe(audio), cjkText(words));
  auto segments = manager->transcribeWithTimestamps(audio);
  ASSERT_EQ(segments.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(segments[i].text, cjkPiece(words[i].token));
    EXPECT_NEAR(segments[i].startTime, words[i].start, 0.03) << i;
  }

  // 40 s is more than one pass holds.
  const auto many = levelCodedScript(80, 0.2, 0.49, 0.3);
  EXPECT_EQ(manager->transcribe(levelCodedAudio(many, 40.0)), cjkText(many));
}

}  // namespace
}  // namespace voxlet
