// The NeuTts engine end to end on its TorchScript stand-in models (a known
// next-token table; tools/standin_models/engine_neutts.py), fetched with the
// tests' tokenizer and speaker references from a loopback model hub: the
// prefill's caches seed the stateful decode model's half-precision state,
// which the model advances in place step by step.
#include <gtest/gtest.h>

#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/tts/neutts/neutts_manager.h"
#include "voxlet/tts/testing/neutts_test_models.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

const std::filesystem::path kStandIns = VOXLET_NEUTTS_STANDINS;
constexpr const char* kRepo = "Voxworks/neutts-2e-coreml";

class NeuTtsTorchTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    ml::registerTorchScriptBackend();
    ASSERT_TRUE(std::filesystem::exists(kStandIns / ModelNames::NeuTts::decodeFile))
        << "the build writes the stand-in models into " << kStandIns;
    voxlet::testing::publishFolder(hub, kRepo, kStandIns);
    hub.addFile(kRepo, "main", "tokenizer.json", testing::neuTokenizerJson());
    for (const auto speaker : NeuTtsConstants::speakers)
      hub.addFile(kRepo, "main", "samples/" + std::string(speaker) + ".json",
                  testing::neuReference(std::string(speaker)).toJsonText());
  }
};

TEST_F(NeuTtsTorchTest, SpeaksTheTablesCodes) {
  NeuTtsManager manager;
  // The table: speech codes 5, a text token, 7 and 9; then the end token,
  // held back (index 0 wins) until 50 tokens were sampled.
  const auto audio = manager.synthesize("hello", "paul", "happy", 1.0f, 1, 0);
  ASSERT_EQ(audio.samples.size(), 3u * 480);
  EXPECT_EQ(audio.samples[0], 5);
  EXPECT_EQ(audio.samples[480], 7);
  EXPECT_EQ(audio.samples[960], 9);
  EXPECT_EQ(audio.sampleRate, 24000);
  // A second call starts from a fresh state and gives the same speech.
  EXPECT_EQ(manager.synthesize("hello", "paul", "happy", 1.0f, 1, 0), audio);
}

}  // namespace
}  // namespace voxlet::tts
