// The Canary recognizer on its stand-in models on libtorch, fetched from a
// loopback model hub: words of a level-coded recording come back once each
// across 15 s windows every 12 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/canary/canary_manager.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/asr/testing/level_coded_audio.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using testing::levelCodedAudio;
using testing::levelCodedScript;
using testing::levelCodedText;

class CanaryTorchTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    EngineHubTest::SetUp();
    ml::registerTorchScriptBackend();
    testing::publishFolder(hub, "Voxworks/canary-1b-v2-coreml", fs::path(VOXLET_ASR_MODELS) / "canary");
  }
};

TEST_F(CanaryTorchTest, FetchedLoadedAndTranscribing) {
  auto manager = CanaryManager::load(CanaryPrecision::int4);
  EXPECT_EQ(manager->decoderSequenceLength(), 128);
  const auto words = levelCodedScript(10, 0.5, 1.1, 0.5);
  EXPECT_EQ(manager->transcribe(levelCodedAudio(words, 12.0)), levelCodedText(words));

  // 33 s: three windows, words cut by their edges.
  const auto many = levelCodedScript(50, 0.1, 0.65, 0.4);
  EXPECT_EQ(manager->transcribe(levelCodedAudio(many, 33.0)), levelCodedText(many));
}

}  // namespace
}  // namespace voxlet
