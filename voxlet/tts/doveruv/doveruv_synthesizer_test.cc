/*
 * Exercises the synthesizer, its noise source, the model store and the resource downloader on
 * small fake models. A shared plan steers those models: a test sets the log-durations, gain or
 * output type they return, runs synthesize(), then reads back the bucket, mask sum and latent they
 * received. The fixture resets the plan and loads a fresh micro store before each test, so a test
 * states only what it changes. The later tests call the store and downloader directly, against
 * local folders and a test hub.
 */
#include "voxlet/tts/doveruv/doveruv_synthesizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voxlet/model_names.h"
#include "voxlet/testing/ml_fixtures.h"
#include "voxlet/tts/doveruv/doveruv_model_store.h"
#include "voxlet/tts/testing/doveruv_test_models.h"

namespace voxlet::tts {
namespace doveruv_synthesizer_test {

using testing::mean;
using testing::writeDoveruvModels;
constexpr int64_t L = 512;
// A reference to the state the fake models use, so the assignment in SetUp resets that state in
// place rather than rebinding the name.
testing::DoveruvPlan& plan = testing::doveruvPlan();

class DoveruvSynthesizerTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    // Without this reset, a gain or log-duration set by one test would carry over into the next.
    plan = testing::DoveruvPlan{};
    modelsRootDir = root / "doveruv-models";
    writeDoveruvModels(modelsRootDir / "doveruv-v2-coreml" / "micro", 192);
    store = std::make_shared<DoveruvModelStore>(DoveruvVariant::micro, modelsRootDir, ml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    synthesizer = DoveruvSynthesizer{store, DoveruvVariant::micro};
  }
  // Gives the error text, or an empty string when nothing is thrown, so a missing error shows up
  // as a failed comparison. Exceptions of other types escape and fail the test.
  std::string failure(const std::vector<int32_t>& tokens, float speed = 1, float noise = 0) {
    try {
      synthesizer.synthesize(tokens, noise, speed, 1);
    } catch (const DoveruvError& e) {
      return e.what();
    }
    return "";
  }
  std::filesystem::path modelsRootDir;
  std::shared_ptr<DoveruvModelStore> store;
  DoveruvSynthesizer synthesizer;
};

TEST_F(DoveruvSynthesizerTest, DurationsBuildTheLatentSequence) {
  // The logarithms undo the exponential in synthesize(): 2, 3 and 4 frames, 9 in all. That fits
  // the 256-frame bucket and leaves 9 x 256 samples after trimming.
  plan.logw = {std::log(2.0f), std::log(3.0f), std::log(4.0f)};
  auto audio = synthesizer.synthesize({5, 6, 7}, 0, 1, 42);
  EXPECT_EQ(plan.bucket, 256);
  EXPECT_EQ(plan.maskSum, 9.0f);
  EXPECT_EQ(audio.size(), 9u * 256u);
  // Channel 0 holds each token's mean over its frames, zeros after frame 9.
  const std::vector<float> expected = {mean(0, 0), mean(0, 0), mean(0, 1), mean(0, 1), mean(0, 1),
                                       mean(0, 2), mean(0, 2), mean(0, 2), mean(0, 2)};
  // The latent is stored channel by channel, so the first 256 values are channel 0 and the index
  // is the frame number.
  for (size_t t = 0; t < 9; ++t) EXPECT_FLOAT_EQ(plan.z[t], expected[t]) << t;
  for (size_t t = 9; t < 256; ++t) ASSERT_EQ(plan.z[t], 0.0f);
  // The middle of frame 4 is untouched by the edge fades.
  EXPECT_FLOAT_EQ(audio[4 * 256 + 128], mean(0, 1));
  EXPECT_EQ(audio.front(), 0.0f);
  EXPECT_EQ(audio.back(), 0.0f);
}

TEST_F(DoveruvSynthesizerTest, SpeedAndRounding) {
  struct Case {
    float logw;
    float speed;
    float frames;
  };
  // Frames are the exponential divided by the speed, rounded up: 3 / 2 = 1.5 gives 2, and e^-10,
  // about 0.00005, still gives 1.
  for (const auto& c : std::vector<Case>{{std::log(3.0f), 2.0f, 2}, {-10, 1, 1}, {std::log(5.0f), 1, 5}}) {
    plan.logw = {c.logw};
    synthesizer.synthesize({1}, 0, c.speed, 1);
    EXPECT_EQ(plan.maskSum, c.frames) << c.logw << " at speed " << c.speed;
  }
  plan.logw = {1};
  // At speed -1 the duration is -e, about -2.7, which counts as 0 frames, so the error is about
  // the total and not the speed.
  EXPECT_EQ(failure({1}, -1), "Doveruv input processing failed: predicted zero total duration");
  EXPECT_EQ(failure({1}, 0), "Doveruv input processing failed: speed must be a finite non-zero number");
  plan.logw = {std::nanf("")};
  EXPECT_EQ(failure({1}), "Doveruv input processing failed: predicted duration is not a number");
  // e^1000 overflows a float to infinity, and the cap turns it into the 1000000000 frames named in
  // the message.
  plan.logw = {1000};
  EXPECT_EQ(failure({1}), "Predicted duration 1000000000 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST_F(DoveruvSynthesizerTest, BucketsAroundTheLargest) {
  // Each 1023.5 rounds up to 1024. The half keeps the result clear of small errors in the
  // logarithm and exponential.
  plan.logw.assign(2, std::log(1023.5f));
  plan.logw.push_back(0);  // 1 frame: 2049 in all
  EXPECT_EQ(failure({1, 2, 3}),
            "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
  // Dropping the third token leaves exactly 2048 frames, which the limit still admits.
  plan.logw.resize(2);
  synthesizer.synthesize({1, 2}, 0, 1, 1);
  EXPECT_EQ(plan.bucket, 2048);
  EXPECT_EQ(plan.maskSum, 2048.0f);
}

TEST_F(DoveruvSynthesizerTest, SeededNoiseIsRepeatable) {
  plan.logw = {std::log(3.0f), std::log(3.0f)};
  auto a = synthesizer.synthesize({5, 6}, 0.667f, 1, 7);
  auto b = synthesizer.synthesize({5, 6}, 0.667f, 1, 7);
  auto c = synthesizer.synthesize({5, 6}, 0.667f, 1, 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Without noise the seed does not matter; seed 0 stands for the golden constant.
  EXPECT_EQ(synthesizer.synthesize({5, 6}, 0, 1, 3), synthesizer.synthesize({5, 6}, 0, 1, 4));
  EXPECT_EQ(synthesizer.synthesize({5, 6}, 0.667f, 1, 0), synthesizer.synthesize({5, 6}, 0.667f, 1, 0x9E3779B97F4A7C15ULL));
}

TEST_F(DoveruvSynthesizerTest, NoiseFollowsSplitMixAndBoxMuller) {
  // Seed 0 is replaced by SplitMix64's own increment, so the state begins one step ahead of a
  // generator started at 0.
  DoveruvNoise zero(0);
  EXPECT_EQ(zero.next(), 0x6E789E6AA1B965F4ULL);  // SplitMix64's second output from 0
  // Two generators with one seed: b exposes the raw uniforms from which the expected values are
  // built, a returns the finished normals.
  DoveruvNoise a(5), b(5);
  float u1 = b.uniform(), u2 = b.uniform();
  float rho = std::sqrt(-2.0f * std::log(u1)), theta = u2 * 6.2831850f;
  EXPECT_EQ(a.normal(), rho * std::cos(theta));
  // The second call returns the stored sine half without drawing again.
  EXPECT_EQ(a.normal(), rho * std::sin(theta));
  DoveruvNoise c(9);
  for (int i = 0; i < 1000; ++i) {
    float u = c.uniform();
    ASSERT_GT(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
  // The latent sample: mean + scale × (ε × e^logs), with ε drawn in token, frame, channel order.
  plan.logw = {0};
  // The exponential of this log-scale is 0.5, the factor applied to each normal below.
  plan.logScale = std::log(0.5f);
  synthesizer.synthesize({1}, 0.25f, 1, 11);
  DoveruvNoise noise(11);
  EXPECT_FLOAT_EQ(plan.z[0], mean(0, 0) + 0.25f * (noise.normal() * 0.5f));
  // Index 256 is frame 0 of channel 1, which takes the second draw. The expected value has no mean
  // term here.
  EXPECT_FLOAT_EQ(plan.z[256], 0.25f * (noise.normal() * 0.5f));
}

TEST_F(DoveruvSynthesizerTest, TrimFadeAndClip) {
  plan.logw = {0};
  // Two samples give a fade length of 1, so both are multiplied by 0.
  plan.audioSamples = 2;
  EXPECT_EQ(synthesizer.synthesize({1}, 0, 1, 1), (std::vector<float>{0, 0}));
  plan.audioSamples = 3;
  auto three = synthesizer.synthesize({1}, 0, 1, 1);
  EXPECT_EQ(three[0], 0.0f);
  EXPECT_FLOAT_EQ(three[1], mean(0, 0));
  EXPECT_EQ(three[2], 0.0f);
  plan.audioSamples = 1000;  // longer than the one frame: trimmed to 256
  // One frame of 256 samples has ramps over 0 to 119 and 136 to 255, so sample 128 shows the clamp
  // alone, without any fade.
  plan.gain = 5000;
  auto loud = synthesizer.synthesize({1}, 0, 1, 1);
  ASSERT_EQ(loud.size(), 256u);
  EXPECT_EQ(loud[128], 1.0f);
  plan.gain = -5000;
  EXPECT_EQ(synthesizer.synthesize({1}, 0, 1, 1)[128], -1.0f);
  plan.gain = 1;
  // Half precision rounds the value, hence a tolerance instead of an exact comparison.
  plan.audioType = ml::MLMultiArrayDataType::float16;
  EXPECT_NEAR(synthesizer.synthesize({1}, 0, 1, 1)[128], mean(0, 0), 1e-5);
  plan.audioType = ml::MLMultiArrayDataType::int32;
  EXPECT_EQ(failure({1}), "Doveruv CoreML prediction failed: unsupported dtype for 'audio'");
}

TEST_F(DoveruvSynthesizerTest, TokenCountAndStoreErrors) {
  EXPECT_EQ(failure({}), "Doveruv input processing failed: token count 0 out of range (1...512)");
  EXPECT_EQ(failure(std::vector<int32_t>(600, 1)), "Doveruv input processing failed: token count 600 out of range (1...512)");
  // The synthesizer still holds the store pointer, so this error comes from asking the unloaded
  // store for its encoder, not from the null check.
  store->unload();
  EXPECT_EQ(failure({1}), "Doveruv backend is not initialized; call initialize() first.");
}

TEST_F(DoveruvSynthesizerTest, StoreChoosesAndKeepsBuckets) {
  voxlet::testing::CategoryLog log("DoveruvModelStore");
  // The smallest bucket that holds the frames is chosen: 256 still fits the first, 257 moves on to
  // 384, and 0 takes the smallest.
  const std::vector<std::pair<int64_t, int>> cases = {{0, 256}, {256, 256}, {257, 384}, {1025, 2048}, {2048, 2048}};
  for (auto [frames, bucket] : cases) EXPECT_EQ(store->synthesizer(frames).second, bucket) << frames;
  const auto loaded = log.messages().size();
  // Both 300 and 384 frames map to the 384 bucket loaded above, so the same decoder must come back
  // with no new log message.
  auto first = store->synthesizer(300).first;
  EXPECT_EQ(store->synthesizer(384).first, first);
  EXPECT_EQ(log.messages().size(), loaded);
  EXPECT_TRUE(log.contains("Doveruv micro synthesizer bucket f384 loaded"));
  try {
    store->synthesizer(2049);
    FAIL();
  } catch (const DoveruvError& e) {
    EXPECT_EQ(e.kind(), DoveruvError::Kind::durationOverflow);
  }
  store->unload();
  EXPECT_THROW(store->encoder(), DoveruvError);
  // The folder stays recorded: decoders still load.
  EXPECT_EQ(store->synthesizer(10).second, 256);
  // A store that never loaded has no folder recorded, so unlike the unloaded one it refuses
  // decoders as well.
  DoveruvModelStore fresh(DoveruvVariant::micro, modelsRootDir, ml::MLComputeUnits::cpuOnly);
  EXPECT_THROW(fresh.encoder(), DoveruvError);
  EXPECT_THROW(fresh.synthesizer(10), DoveruvError);
}

TEST_F(DoveruvSynthesizerTest, StoreDownloadsAnIncompleteVariant) {
  // Publish the nano set on the hub; the local folder holds all but one.
  const auto published = root / "published";
  writeDoveruvModels(published, 128);
  voxlet::testing::publishFolder(hub, "Voxworks/doveruv-v2-coreml", published, "nano/");
  const auto local = modelsRootDir / "doveruv-v2-coreml" / "nano";
  std::filesystem::create_directories(local);
  std::filesystem::copy(published, local, std::filesystem::copy_options::recursive);
  // One missing bucket is enough to make the set incomplete and start the download.
  std::filesystem::remove_all(local / "synthesizer_f896.mlmodelc");

  voxlet::testing::CategoryLog log("DoveruvResourceDownloader");
  EXPECT_EQ(DoveruvResourceDownloader::ensureModels(DoveruvVariant::nano, modelsRootDir), local);
  EXPECT_TRUE(log.contains("Downloading Doveruv nano CoreML models from HuggingFace…"));
  EXPECT_TRUE(std::filesystem::exists(local / "synthesizer_f896.mlmodelc" / "metadata.json"));
  // Cleared so that the empty request list below proves the second call was served from disk.
  hub.server().clearRequests();
  EXPECT_EQ(DoveruvResourceDownloader::ensureModels(DoveruvVariant::nano, modelsRootDir), local);
  EXPECT_TRUE(hub.server().requests().empty());
  EXPECT_TRUE(log.contains("Doveruv nano models found in cache at " + local.string()));

  // Nano runs with 128 channels.
  plan.logw = {0};
  auto nanoStore = std::make_shared<DoveruvModelStore>(DoveruvVariant::nano, modelsRootDir, ml::MLComputeUnits::cpuOnly);
  nanoStore->loadIfNeeded();
  DoveruvSynthesizer nanoSynthesizer{nanoStore, DoveruvVariant::nano};
  EXPECT_EQ(nanoSynthesizer.synthesize({1}, 0, 1, 1).size(), 256u);
}

TEST_F(DoveruvSynthesizerTest, StoreLoadFailures) {
  // Empty folders pass the presence check, then fail to load.
  const auto broken = root / "broken";
  for (const auto& name : ModelNames::Doveruv::requiredModels())
    std::filesystem::create_directories(broken / "doveruv-v2-coreml" / "micro" / name);
  // Hides the fixture's store of the same name, so only the broken folder is in play.
  DoveruvModelStore store(DoveruvVariant::micro, broken, ml::MLComputeUnits::cpuOnly);
  try {
    store.loadIfNeeded();
    FAIL();
  } catch (const DoveruvError& e) {
    EXPECT_EQ(e.kind(), DoveruvError::Kind::corruptedModel);
    // Searching backwards from position 0 makes this a prefix test; the rest of the message is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind("Doveruv model encoder.mlmodelc failed to load: ", 0), 0u);
  }
  // Nothing published: the download fails.
  DoveruvModelStore missing(DoveruvVariant::micro, root / "empty", ml::MLComputeUnits::cpuOnly);
  try {
    missing.loadIfNeeded();
    FAIL();
  } catch (const DoveruvError& e) {
    EXPECT_EQ(e.kind(), DoveruvError::Kind::downloadFailed);
  }
}

}  // namespace doveruv_synthesizer_test
}  // namespace voxlet::tts
