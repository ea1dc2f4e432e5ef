// The Doveruv engine end to end on its stand-in models (libtorch), fetched
// from a loopback model hub with the English front end's stand-ins and the
// espeak-ng lexicon: text in, a WAV file out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "voxlet/download/model_hub.h"
#include "voxlet/ml/torch/torch_script_backend.h"
#include "voxlet/shared/audio_wav.h"
#include "voxlet/tts/doveruv/doveruv_manager.h"
#include "voxlet/tts/g2p/g2p_model.h"
#include "voxlet/tts/g2p/multilingual_g2p_model.h"
#include "voxlet/tts/testing/tts_test_support.h"
#include "build_paths.h"

namespace voxlet::tts {
namespace {

const std::filesystem::path kModels = VOXLET_TTS_MODELS;

// Each test gets a hub that serves the micro models and the Kokoro files, so the engine's download
// path runs without outside access.
class DoveruvTorchTest : public testing::TtsHubTest {
 protected:
  void SetUp() override {
    TtsHubTest::SetUp();
    ml::registerTorchScriptBackend();
    // A fatal failure in SetUp keeps the test body from running, so absent models are reported
    // here and not as a later download error.
    ASSERT_TRUE(std::filesystem::exists(kModels / "doveruv" / "micro" / "encoder.mlmodelc"))
        << "the build writes the stand-in models into " << kModels;
    voxlet::testing::publishFolder(hub, "Voxworks/doveruv-v2-coreml", kModels / "doveruv" / "micro", "micro/");
    voxlet::testing::publishFolder(hub, "Voxworks/kokoro-82m-coreml", kModels / "kokoro");
#ifdef VOXLET_TTS_LEXICON
    // The lexicon is published only when the build supplies its path; the text test that depends
    // on it is compiled under the same condition.
    hub.addFile("Voxworks/kokoro-82m-coreml", "main", "us_lexicon_cache.json",
                download::testing::readFile(VOXLET_TTS_LEXICON));
#endif
  }
};

// The top byte is widened before its shift, since 128 or more shifted by 24 would not fit a signed
// int. The bytes C0 5D 00 00 read as 24000. The caller must ensure that four bytes exist at the
// offset.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

#ifdef VOXLET_TTS_LEXICON
TEST_F(DoveruvTorchTest, TextToAWavFileThroughTheHub) {
  voxlet::testing::CategoryLog log("DoveruvManager");
  auto engine = DoveruvManager::downloadAndCreate(DoveruvVariant::micro, std::nullopt, ml::MLComputeUnits::cpuOnly);
  ASSERT_TRUE(log.contains("Doveruv micro ready — lexicon ")) << "the English front end did not load";
  EXPECT_TRUE(std::filesystem::exists(cacheRoot() / "Models" / "doveruv-v2-coreml" / "micro" / "synthesizer_f2048.mlmodelc"));
  EXPECT_TRUE(std::filesystem::exists(kokoroFolder() / "us_lexicon_cache.json"));

  const std::string text = "On the 4th of July 1976, the founders met. Read the text aloud, and fix what sounds wrong!";
  auto a = engine->synthesizeText(text, 1234);
  EXPECT_EQ(a, engine->synthesizeText(text, 1234));
  EXPECT_NE(a, engine->synthesizeText(text, 1235));
  // Half a second at 24 kHz, a loose lower bound for a sentence of this length.
  ASSERT_GT(a.size(), 24000u / 2);
  float peak = 0;
  for (float s : a) peak = std::max(peak, std::abs(s));
  // The lower bound catches silent output, the upper one checks the clamp to full scale.
  EXPECT_GT(peak, 0.01f);
  EXPECT_LE(peak, 1.0f);

  const auto wav = AudioWAV::data(a, DoveruvManager::sampleRate, false);
  // A 44-byte header and two bytes per sample. The assertion is fatal because the reads below
  // index straight into the header.
  ASSERT_EQ(wav.size(), 44 + 2 * a.size());
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size field leaves out the 8 bytes of the tag and of the field itself.
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le16(wav, 20), 1);       // PCM
  EXPECT_EQ(le16(wav, 22), 1);       // mono
  EXPECT_EQ(le32(wav, 24), 24000u);  // sample rate
  EXPECT_EQ(le32(wav, 28), 48000u);  // byte rate
  EXPECT_EQ(le16(wav, 34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(le32(wav, 40), 2 * a.size());

  // FFmpeg reads the file back with the same rate, channels and length.
  const auto file = root / "doveruv.wav";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ffprobe opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
  // Error output is merged in, so a complaint from ffprobe makes the comparison fail with its text
  // visible.
  const std::string probe = testing::commandOutput("ffprobe -v error -show_entries stream=sample_rate,channels,duration_ts -of csv=p=0 '" +
                                file.string() + "' 2>&1");
  EXPECT_EQ(probe, "24000,1," + std::to_string(a.size()) + "\n");
}
#endif

TEST_F(DoveruvTorchTest, PhonemeInputRunsTheBuckets) {
  auto engine = DoveruvManager::downloadAndCreate(DoveruvVariant::micro, root / "models", ml::MLComputeUnits::cpuOnly);
  // A short chunk and one long enough for the 1024-frame bucket (the stand-in
  // encoder gives 1 to 3 frames per token).
  auto shortAudio = engine->synthesizeIpa("həloʊ", 7);
  std::string longPhonemes;
  for (int i = 0; i < 20; ++i) longPhonemes += "ðə kwɪk fɑks ";
  auto longAudio = engine->synthesizeIpa(longPhonemes, 7);
  // Output is cut to whole frames of 256 samples.
  EXPECT_EQ(shortAudio.size() % 256, 0u);
  // More than 512 frames, or 131072 samples, so the long input cannot have stayed in the small
  // buckets.
  EXPECT_GT(longAudio.size(), 256u * 512u);
  EXPECT_EQ(longAudio, engine->synthesizeIpa(longPhonemes, 7));
}

TEST_F(DoveruvTorchTest, GraphemeToPhonemeStandIns) {
  // G2PModel reads from disk and never fetches, so its files must be in the cache before the first
  // phonemize() call.
  download::ModelHub::download(Repo::kokoro, cacheRoot() / "Models", std::string("g2p-only"));
  G2PModel english;
  EXPECT_EQ(english.phonemize("xyzzy"), (std::vector<std::string>{"ks", "j", "z", "z", "j"}));
  // The capital X yields no phoneme where the lowercase one gives "ks": phonemize() looks letters
  // up as written, without folding case.
  EXPECT_EQ(english.phonemize("Xyz"), (std::vector<std::string>{"j", "z"}));
  // Adds the files the first download left out and keeps those already there.
  std::filesystem::copy(kModels / "kokoro", kokoroFolder(), std::filesystem::copy_options::recursive |
                                                                std::filesystem::copy_options::skip_existing);
  // The accented letters must come through as single characters, not as separate UTF-8 bytes, and
  // the space yields nothing.
  MultilingualG2PModel multilingual;
  EXPECT_EQ(multilingual.phonemize("héllo wörld", MultilingualG2PLanguage::french),
            (std::vector<std::string>{"h", "é", "l", "l", "o", "w", "ö", "r", "l", "d"}));
}

}  // namespace
}  // namespace voxlet::tts
