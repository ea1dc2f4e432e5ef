/*
 * Checks cloning against a scripted in-memory encoder whose output can be worked out by hand, and
 * voice files against a table of sizes and a save and load round trip. In the encoder's frames,
 * value 0 follows the sum of the samples covered, which shows exactly which audio reached which
 * frame.
 */
#include "voxlet/tts/pockettts/pocket_tts_voice_cloner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "voxlet/tts/testing/pocket_tts_test_models.h"

namespace voxlet::tts {
namespace pocket_tts_voice_cloner_test {

namespace fs = std::filesystem;
using namespace PocketTtsVoiceCloner;


TEST(PocketTtsVoiceClonerTest, ClonesFramesThatCoverTheRecording) {
  const auto encoder = testing::inMemory(testing::pocketEncoderScript());
  // One sample short of a second: the check uses the exact duration, while the message rounds
  // 0.99996 to 1.0.
  EXPECT_EQ(testing::errorText([&] { cloneVoice(std::vector<float>(23999, 0.1f), *encoder, std::nullopt); }),
            "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
  const auto second = cloneVoice(std::vector<float>(24000, 0.5f), *encoder, std::nullopt);
  // 24,000 / 1,920 = 12.5, rounded up to 13 frames.
  EXPECT_EQ(second.promptLength, 13);
  ASSERT_EQ(second.audioPrompt.size(), 13u * 1024);
  EXPECT_EQ(second.audioPrompt[0], 960.0f);              // 1,920 samples of 0.5
  EXPECT_EQ(second.audioPrompt[12 * 1024], 0.5f * 960);  // the last frame is half covered
  // Value 1 of the thirteenth frame is 13, so a frame read from the wrong place would show.
  EXPECT_EQ(second.audioPrompt[12 * 1024 + 1], 13.0f);
  EXPECT_FALSE(second.cacheSnapshot);

  // Longer than 10 s: the first 240,000 samples, 125 frames.
  const auto longest = cloneVoice(std::vector<float>(300000, 1.0f), *encoder, std::nullopt);
  EXPECT_EQ(longest.promptLength, 125);
  EXPECT_EQ(longest.audioPrompt[124 * 1024], 1920.0f);

  // The projection maps frames through 1,024 × 32 and back.
  SpeakerProjection p{std::vector<float>(32768, 0.0f), std::vector<float>(32768, 0.0f)};
  p.encoderRecoverPinv[0] = 1;  // latent 0 = value 0 of the frame
  p.targetProj[5 * 32] = 2;     // value 5 = 2 × latent 0
  // Value 0 of the first frame is 960, so latent 0 is 960 and value 5 becomes 2 x 960 = 1920.
  // Value 6 stays 0 because its row in targetProj is all zero.
  const auto projected = cloneVoice(std::vector<float>(24000, 0.5f), *encoder, p);
  ASSERT_EQ(projected.audioPrompt.size(), 13u * 1024);
  EXPECT_EQ(projected.audioPrompt[5], 1920.0f);
  EXPECT_EQ(projected.audioPrompt[6], 0.0f);
}

TEST(PocketTtsVoiceClonerTest, VoiceFilesHoldOneTo125Frames) {
  // The process id keeps test runs that overlap from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("pocket-voices-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto sized = [&](const std::string& name, size_t bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, '\0');
    return dir / name;
  };
  struct Case {
    size_t bytes;
    std::string error;  // empty: loads
    int frames = 0;
  };
  // Sizes on both sides of each rule: one frame is 4,096 bytes, a single stray byte is tolerated,
  // a whole extra float is not, and 126 x 4,096 = 516,096 is one frame too many.
  const std::vector<Case> cases = {
      {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
      {4096, "", 1},
      {4097, "", 1},
      {4100, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
      {512000, "", 125},
      {516096, "Processing failed: Voice file too large: 126 frames (max 125)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto file = sized("v" + std::to_string(c.bytes) + ".bin", c.bytes);
    if (c.error.empty()) {
      const auto voice = loadVoice(file);
      EXPECT_EQ(voice.promptLength, c.frames);
      EXPECT_EQ(voice.audioPrompt.size(), static_cast<size_t>(c.frames) * 1024);
    } else {
      EXPECT_EQ(testing::errorText([&] { loadVoice(file); }), c.error);
    }
  }
  PocketTtsVoiceData voice;
  voice.promptLength = 2;
  // 2,048 distinct values fill two frames, so shifted or swapped data would be noticed; steps of
  // 0.25 are exact in a float.
  for (int i = 0; i < 2048; ++i) voice.audioPrompt.push_back(static_cast<float>(i) * 0.25f - 3.0f);
  saveVoice(voice, dir / "clone.bin");
  const auto back = loadVoice(dir / "clone.bin");
  EXPECT_EQ(back.audioPrompt, voice.audioPrompt);
  // The frame count is not in the file; it is derived again from 8,192 bytes.
  EXPECT_EQ(back.promptLength, 2);
  fs::remove_all(dir);
}

}  // namespace pocket_tts_voice_cloner_test
}  // namespace voxlet::tts
