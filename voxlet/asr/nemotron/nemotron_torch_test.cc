// The Nemotron recognizers on libtorch: stand-in models written by
// tools/standin_models (engine_nemotron.py) with the published contracts,
// whose tokens spell the audio as the in-process stand-ins' do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/nemotron/testing/nemotron_standins.h"
#include "voxlet/asr/nemotron/testing/nemotron_test_support.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

const fs::path kStandIns = VOXLET_NEMOTRON_MODELS;

class NemotronTorchTest : public download::testing::HubTest {
 protected:
  // The base fixture is set up first, then the TorchScript backend is registered, before a test
  // body loads its models.
  void SetUp() override {
    HubTest::SetUp();
    ml::registerTorchScriptBackend();
  }
  // As a member it is constructed before SetUp runs and lasts for the whole test.
  testing::ScopedNemotronSettings settings{NemotronMultilingualSettings{0, 2, 0.0025f, true, false}};
};

TEST_F(NemotronTorchTest, EnglishSetFromTheHubSpellsTheWords) {
  const fs::path set = kStandIns / "en-1120";
  // The walk is recursive and keeps paths relative to the set, so nested model folders have the
  // same layout on the hub as on disk.
  for (const auto& entry : fs::recursive_directory_iterator(set))
    if (entry.is_regular_file())
      hub.addFile("Voxworks/nemotron-speech-streaming-en-0.6b-coreml", "main",
                  "nemotron_coreml_1120ms/" + fs::relative(entry.path(), set).string(),
                  download::testing::readFile(entry.path()));
  StreamingNemotronAsrManager r(std::nullopt, NemotronChunkSize::ms1120);
  r.loadModels(root / "models", std::nullopt, nullptr);
  const auto words = testing::nemotronWordScript(15, 1, 3);  // the last at frame 43, in the padded remainder
  // One chunk is 112 mel frames of 160 samples, or 17920. The extra 4000 samples do not fill a
  // fourth chunk, so the last words come out only if finishing handles the remainder.
  const auto audio = testing::renderNemotronWords(words, 17920 * 3 + 4000);
  AudioPCMBuffer buffer(AudioFormat::monoFloat(16000), static_cast<uint32_t>(audio.size()));
  std::copy(audio.begin(), audio.end(), buffer.floatChannelData()[0]);
  // The buffer was created with room for this many frames; the length marks them as filled before
  // process() reads it.
  buffer.setFrameLength(static_cast<uint32_t>(audio.size()));
  r.process(buffer);
  EXPECT_THAT(testing::tokenIdsOf(r.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(words)));
}

TEST_F(NemotronTorchTest, StatefulEncoderAndHalfPrecisionOutputs) {
  const auto words = testing::nemotronWordScript(20, 1, 3);
  // The audio ends 300 samples short of five chunks, so this test too finishes on a partial chunk.
  const auto audio = testing::renderNemotronWords(words, 17920 * 5 - 300);
  // Speculative decoding over float16 logits and projections, then the fused
  // step model alone, on one stateful encoder.
  for (const char* speculative : {"1", "0"}) {
    SCOPED_TRACE(speculative);
    // The variable is set before the recognizer is constructed, and both are made anew in each
    // pass, so no recognizer sees two settings.
    testing::ScopedEnvironment env("VOXLET_ENABLE_SMART_SPECULATIVE", speculative);
    StreamingNemotronMultilingualAsrManager r;
    r.loadModels(kStandIns / "ml-stateful-half");
    r.setLanguage("fr");
    r.process(audio);
    auto [text, timings] = r.finishWithTokenTimings();
    // Both passes expect the same tokens: speculation may change how the text is found, not what
    // is found.
    EXPECT_THAT(testing::tokenIdsOf(timings), ElementsAreArray(testing::expectedNemotronWords(words)));
    EXPECT_EQ(r.lastDecodeStats().detectedLanguage, "fr");
    // The tokens alone cannot show which path ran. The window count can: it must be positive with
    // "1" and zero with "0".
    EXPECT_EQ(r.statistics().specWindowsTotal > 0, std::string(speculative) == "1");
  }
}

TEST_F(NemotronTorchTest, FusedStepModelsFromASharedSet) {
  const auto words = testing::nemotronWordScript(12, 2, 3);
  // Exactly three chunks, so here the words do not depend on a padded remainder.
  const auto audio = testing::renderNemotronWords(words, 17920 * 3);
  const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(kStandIns / "ml-fused");
  EXPECT_TRUE(set.decoderJointArgmax());
  EXPECT_FALSE(set.decoderJointNoEncProj());  // the arg-max model takes precedence
  StreamingNemotronMultilingualAsrManager a, b;
  a.loadFromShared(set);
  b.loadFromShared(set);
  // The two recognizers decode at the same time over one set of models. Their decoding state has
  // to be separate, or the token lists checked below would mix.
  std::thread other([&] { b.process(audio); });
  a.process(audio);
  // Joined before b is finished, since b must not be used from this thread while the other still
  // processes audio.
  other.join();
  EXPECT_THAT(testing::tokenIdsOf(a.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(words)));
  EXPECT_THAT(testing::tokenIdsOf(b.finishWithTokenTimings().second), ElementsAreArray(testing::expectedNemotronWords(words)));
}

}  // namespace
}  // namespace voxlet
