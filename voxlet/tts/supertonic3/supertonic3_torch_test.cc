// The Supertonic3 engine end to end on its stand-in models (libtorch), fetched
// from a loopback model hub: text in several languages and voices to 44.1 kHz
// samples, written as a WAV file that FFmpeg reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/supertonic3/supertonic3_manager.h"
#include "voxlet/tts/supertonic3/supertonic3_resource_downloader.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

const std::filesystem::path kSupertonicStandins = VOXLET_SUPERTONIC3_STANDINS;

class Supertonic3TorchTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    ml::registerTorchScriptBackend();
    ASSERT_TRUE(std::filesystem::exists(kSupertonicStandins / "Vocoder.mlmodelc")) << "the build writes them into " << kSupertonicStandins;
    voxlet::testing::publishFolder(hub, "Voxworks/supertonic-3-coreml", kSupertonicStandins);
  }
};

TEST_F(Supertonic3TorchTest, SpeaksTextThroughTheHub) {
  auto manager = Supertonic3Manager::downloadAndCreate(std::nullopt, ml::MLComputeUnits::cpuOnly);
  const auto repo = cacheRoot() / "Models" / "supertonic-3";
  // The default estimator is a fixed-length variant, so the download must bring that folder and
  // leave out the plain estimator at the root of the repository.
  EXPECT_TRUE(std::filesystem::exists(repo / "VectorEstimatorVariants" / "VectorEstimator_L512_int4.mlmodelc"));
  EXPECT_FALSE(std::filesystem::exists(repo / "VectorEstimator.mlmodelc"));
  const auto m1 = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, std::nullopt);
  const auto f2 = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f2, std::nullopt);

  // The blank line parts two paragraphs. The text must come out as 3 chunks, so the test covers
  // the joining of chunks as well as the synthesis of one.
  const std::string text =
      "The studio records every microphone at once. Each speaker gets a strip of their own.\n\n"
      "Marks, cuts and notes go to the editors with the files.";
  const auto a = manager->synthesize(text, "en", m1);
  ASSERT_GT(a.samples.size(), 44100u);
  float peak = 0;
  for (float s : a.samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.01f);
  EXPECT_LE(peak, 1.0f);
  // Chunks of whole durations joined by 2,205 samples of silence.
  const size_t chunks = Supertonic3Manager::speakableChunks(text, "en").size();
  ASSERT_EQ(chunks, 3u);
  // With 3 chunks the tolerance is 0.001 × 3 + 0.001 = 0.004 s, about 176 samples, which leaves
  // room for rounding in every chunk.
  EXPECT_NEAR(double(a.samples.size()) / 44100.0, a.duration, 0.001 * chunks + 1e-3);
  // Fresh noise each call; another voice changes the rendering.
  EXPECT_NE(manager->synthesize(text, "en", m1).samples, a.samples);
  EXPECT_NE(manager->synthesize("Hello there.", "en", f2).samples,
            manager->synthesize("Hello there.", "en", m1).samples);

  const auto korean = manager->synthesize("안녕하세요. 만나서 반갑습니다.", "ko", f2);
  EXPECT_GT(korean.samples.size(), 0u);

  const auto wav = AudioWAV::data(a.samples, 44100, false);
  const auto file = root / "supertonic3.wav";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  // For a WAV file duration_ts counts samples, so the comparison is exact where a duration in
  // seconds would be rounded. Sending stderr into the output makes an ffprobe complaint fail the
  // comparison too.
  EXPECT_EQ(testing::commandOutput("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 '" + file.string() +
                "' 2>&1"),
            "44100,1," + std::to_string(a.samples.size()) + "\n");
}

TEST_F(Supertonic3TorchTest, DynamicEstimatorTakesLongLatents) {
  auto manager = Supertonic3Manager::downloadAndCreate(
      root / "dynamic", ml::MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
  EXPECT_TRUE(std::filesystem::exists(root / "dynamic" / "supertonic-3" / "VectorEstimatorVariants" /
                                      "VectorEstimator_int8.mlmodelc"));
  const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m4, root / "dynamic");
  // 110 positions: 0.3 + 0.025 × 110 = 3.05 s, at a twentieth of the speed
  // 61 s: 876 latent frames, more than the largest fixed-length bucket.
  const std::string word(100, 'a');
  // The 110 positions are the 100 letters, the full stop that preprocessing adds, 4 for "<en>" and
  // 5 for "</en>".
  const auto r = manager->synthesize(word, "en", style, 2, 0.05f, 0.0f);
  EXPECT_NEAR(r.duration, 61.0f, 0.01f);
  EXPECT_EQ(r.samples.size(), size_t(r.duration * 44100.0f));
  // The default estimator shares the cache folder but works in fixed lengths, so the same call has
  // to throw and not shorten the speech.
  auto bucketed = Supertonic3Manager::downloadAndCreate(root / "dynamic", ml::MLComputeUnits::cpuOnly);
  EXPECT_THROW(bucketed->synthesize(word, "en", style, 2, 0.05f, 0.0f), Supertonic3Error);
}

}  // namespace
}  // namespace voxlet::tts
