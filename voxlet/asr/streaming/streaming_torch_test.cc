// The streaming Parakeet recognizers on libtorch: TorchScript stand-ins with
// the published names, element types and shapes, fetched from a loopback
// model hub and loaded as the published models are.
#include <gtest/gtest.h>

#include "voxlet/asr/streaming/eou/streaming_eou_asr_manager.h"
#include "voxlet/asr/streaming/testing/streaming_standins.h"
#include "voxlet/asr/streaming/unified/streaming_unified_asr_manager.h"
#include "voxlet/asr/streaming/unified/unified_asr_manager.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/testing/scoped_environment.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using download::testing::readFile;

const fs::path kModels = VOXLET_ASR_MODELS;

void publish(download::testing::FakeHub& hub, const std::string& repo, const fs::path& from,
             const std::string& under) {
  for (const auto& entry : fs::recursive_directory_iterator(from))
    if (entry.is_regular_file()) {
      const std::string path = fs::relative(entry.path(), from).string();
      hub.addFile(repo, "main", under.empty() ? path : under + "/" + path, readFile(entry.path()));
    }
}

class StreamingTorchTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ml::registerTorchScriptBackend();
  }
};

TEST_F(StreamingTorchTest, EndOfUtteranceOnBothDecoderPaths) {
  publish(hub, "Voxworks/parakeet-realtime-eou-120m-coreml", kModels / "parakeet-eou" / "320ms", "320ms");
  auto speech = testing::toneSpeech({45, 58, 73, testing::kEouMarkerBand});
  speech.resize(speech.size() + 2 * 16000, 0.0f);
  // The reference path on the models the hub fetched; the fused model is not
  // among the required files, so the fused path reads the published folder.
  for (const char* fused : {"0", "1"}) {
    const testing::ScopedEnvironment environment("VOXL_EOU_FUSED", fused);
    StreamingEouAsrManager eou(ml::MLModelConfiguration{}, StreamingChunkSize::ms320);
    if (*fused == '0')
      eou.loadModels(root / "models", std::nullopt, nullptr);
    else
      eou.loadModels(kModels / "parakeet-eou" / "320ms");
    std::vector<std::string> ends;
    eou.setEouCallback([&](const std::string& text) { ends.push_back(text); });
    testing::feed(eou, speech, 3000);
    EXPECT_EQ(ends, (std::vector<std::string>{"w45 w58 w73"})) << fused;
    EXPECT_EQ(eou.finish(), "w45 w58 w73") << fused;
  }
}

TEST_F(StreamingTorchTest, UnifiedStreamingAndOffline) {
  publish(hub, "Voxworks/parakeet-unified-en-0.6b-coreml", kModels / "parakeet-unified", "");
  const std::vector<int> lengths{2, 3, 1, 4, 2, 3, 1, 4, 2, 3};
  const auto speech = testing::lengthSpeech(lengths);
  std::vector<int> ids;
  for (int k : lengths) ids.push_back(testing::kUnifiedTokenBase + k);

  StreamingUnifiedAsrManager streaming(std::nullopt, UnifiedConfig::preset(7, 7));
  streaming.loadModels(root / "models", std::nullopt, nullptr);
  testing::feed(streaming, speech, 4000);
  EXPECT_EQ(streaming.finish(), testing::wordsOf(ids));

  UnifiedAsrManager offline;
  offline.loadModels(root / "models", std::nullopt, nullptr);
  EXPECT_EQ(offline.transcribe(speech), testing::wordsOf(ids));
}

}  // namespace
}  // namespace voxlet
