// The Cohere engine on its stand-in models on libtorch, fetched from a
// loopback model hub: tones read from the engine's own log-mel features, a
// decoder that only counts right when its caches come back step by step, and
// a recording long enough for three windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/asr/cohere/cohere_pipeline.h"
#include "voxlet/asr/testing/engine_test_support.h"
#include "voxlet/download/model_hub.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "build_paths.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;

struct Tone {
  double start;
  double duration;
  int hertz;
};

// Steady tones of amplitude 0.1 between silences.
std::vector<float> toneAudio(const std::vector<Tone>& tones, double seconds) {
  std::vector<float> audio(static_cast<size_t>(seconds * 16000), 0.0f);
  for (const auto& t : tones) {
    const auto from = static_cast<size_t>(t.start * 16000), to = static_cast<size_t>((t.start + t.duration) * 16000);
    for (size_t i = from; i < std::min(to, audio.size()); ++i)
      audio[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * t.hertz * static_cast<double>(i - from) / 16000.0));
  }
  return audio;
}

// Tones of 500 Hz to 7 kHz in an order that never repeats four in a row.
std::vector<Tone> toneScript(int count, double first, double spacing, double duration) {
  std::vector<Tone> tones;
  unsigned state = 12345;
  int previous = -1;
  for (int i = 0; i < count; ++i) {
    int step;
    do {
      state = state * 1103515245u + 12345u;
      step = static_cast<int>((state >> 16) % 14) + 1;
    } while (step == previous);
    previous = step;
    tones.push_back({first + spacing * i, duration, 500 * step});
  }
  return tones;
}

std::string toneText(const std::vector<Tone>& tones) {
  std::string text;
  for (const auto& t : tones) text += (text.empty() ? "t" : " t") + std::to_string(100 + t.hertz / 250);
  return text;
}

class CohereTorchTest : public testing::EngineHubTest {
 protected:
  void SetUp() override {
    EngineHubTest::SetUp();
    ml::registerTorchScriptBackend();
    testing::publishFolder(hub, "Voxworks/cohere-transcribe-03-2026-coreml", fs::path(VOXLET_ASR_MODELS) / "cohere",
                           "q8/");
    download::ModelHub::download(Repo::cohereTranscribeCoreml, modelsRoot());
    const fs::path folder = modelsRoot() / Repo(Repo::cohereTranscribeCoreml).folderName();
    models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                        ml::MLComputeUnits::cpuOnly);
  }
  CoherePipeline::LoadedModels models;
  CoherePipeline pipeline{std::make_shared<const CohereMelSpectrogram>(
      CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 1.0f, 1e-5f})};
};

TEST_F(CohereTorchTest, TranscribesTones) {
  const auto tones = toneScript(12, 0.4, 0.7, 0.35);
  auto result = pipeline.transcribe(toneAudio(tones, 9.0), models, CohereLanguage::english, 100, 1.0f, 0);
  EXPECT_EQ(result.text, toneText(tones));
  EXPECT_FALSE(result.truncated);
  EXPECT_GT(result.encoderSeconds, 0.0);
}

TEST_F(CohereTorchTest, LongRecordingGivesEachWordOnce) {
  const auto tones = toneScript(105, 0.3, 0.65, 0.35);  // 68.6 s: windows at 0, 30 and 60 s
  auto result = pipeline.transcribeLong(toneAudio(tones, 69.0), models, CohereLanguage::english, 200, 1.0f, 0);
  EXPECT_EQ(result.text, toneText(tones));
  EXPECT_EQ(result.tokenIds.size(), tones.size());
}

}  // namespace
}  // namespace voxlet
