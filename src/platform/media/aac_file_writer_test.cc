#include "src/platform/media/aac_file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "src/core/testing/temp_folder.h"
#include "src/core/testing/tool_runner.h"
#include "voxlet/shared/audio_file.h"

namespace corvel::platform {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;
using core::testing::TempFolder;

std::vector<float> tone(std::size_t frames, double rate, double hz = 440) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return out;
}

// Writes `seconds` of a tone in blocks of 4096 frames.
void writeTone(AacFileWriter& writer, double seconds, double rate) {
  const auto samples = tone(static_cast<std::size_t>(seconds * rate), rate);
  for (std::size_t at = 0; at < samples.size(); at += 4096) {
    const float* p = samples.data() + at;
    writer.write(std::span<const float* const>(&p, 1), static_cast<std::uint32_t>(std::min<std::size_t>(4096, samples.size() - at)));
  }
}

double probeDuration(const std::filesystem::path& file) {
  const auto result = runTool("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + shellQuote(file.string()));
  EXPECT_EQ(result.status, 0) << result.output;
  return std::atof(result.output.c_str());
}

std::vector<float> decode(const std::filesystem::path& file, double* rate = nullptr) {
  voxlet::AudioFile reader(file);
  if (rate) *rate = reader.processingFormat().sampleRate;
  voxlet::AudioPCMBuffer buffer(reader.processingFormat(), 65536);
  std::vector<float> out;
  for (;;) {
    reader.read(buffer, 65536);
    if (buffer.frameLength() == 0) break;
    out.insert(out.end(), buffer.floatChannel(0), buffer.floatChannel(0) + buffer.frameLength());
  }
  return out;
}

TEST(AacFileWriter, AClosedFileIsOrdinaryMpeg4OfTheRightLengthRateAndBitRate) {
  TempFolder folder;
  const auto path = folder.path / "audio.m4a";
  {
    AacFileWriter writer(path, 48000, 1, 96000);
    writeTone(writer, 3.0, 48000);
    EXPECT_EQ(writer.framesWritten(), 144000);
    writer.close();
  }
  const auto probe = runTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bit_rate -of compact " +
                             shellQuote(path.string()));
  EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("sample_rate=48000"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("channels=1"), std::string::npos) << probe.output;
  EXPECT_NEAR(probeDuration(path), 3.0, 0.03);
  // Ordinary form: one movie box and no fragments.
  const auto boxes = runTool("grep -c moof " + shellQuote(path.string()));
  EXPECT_EQ(boxes.output, "0\n");
  // The rewrite's own file is gone.
  for (const auto& e : std::filesystem::directory_iterator(folder.path)) {
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }

  // The encoder's priming is not audio: the tone starts at frame 0.
  const auto samples = decode(path);
  ASSERT_GE(samples.size(), 144000u);
  EXPECT_LT(samples.size(), 144000u + 2048);
  const auto reference = tone(48000, 48000);
  double error = 0;
  for (std::size_t i = 1000; i < 48000; ++i) error = std::max(error, std::fabs(static_cast<double>(samples[i] - reference[i])));
  EXPECT_LT(error, 0.05);
}

TEST(AacFileWriter, AWriterThatDiesKeepsEverySecondItFinished) {
  TempFolder folder;
  const auto path = folder.path / "mic-1.m4a";
  const pid_t child = ::fork();
  if (child == 0) {
    AacFileWriter writer(path, 44100, 1, 128000);
    writeTone(writer, 3.5, 44100);
    ::_exit(0);  // no close, no destructors: as a crash leaves it
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const double duration = probeDuration(path);
  EXPECT_GE(duration, 2.4);
  EXPECT_LE(duration, 3.6);
  double rate = 0;
  const auto samples = decode(path, &rate);
  EXPECT_EQ(rate, 44100);
  EXPECT_GE(samples.size(), static_cast<std::size_t>(2.4 * 44100));
}

TEST(AacFileWriter, RefusesWhatItCannotWrite) {
  TempFolder folder;
  EXPECT_THROW(AacFileWriter(folder.path / "missing" / "audio.m4a", 48000, 1, 96000), MediaFileError);
  EXPECT_THROW(AacFileWriter(folder.path / "audio.m4a", 0, 1, 96000), MediaFileError);
  EXPECT_THROW(AacFileWriter(folder.path / "audio.m4a", 48000, 0, 96000), MediaFileError);
  EXPECT_THROW(AacFileWriter(folder.path / "audio.unknownext", 48000, 1, 96000), MediaFileError);
  AacFileWriter writer(folder.path / "audio.m4a", 48000, 1, 96000);
  const float* two[2] = {nullptr, nullptr};
  EXPECT_THROW(writer.write(two, 0), MediaFileError);
}

// A full disk is not the end of the file: the writer holds what the disk
// refused and says so, every retry tries the disk again, and only closing
// while the disk still refuses everything is an error.
TEST(AacFileWriter, AFullDiskStallsTheWriterUntilItTakesWritesAgain) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full: there is none here";
  TempFolder folder;
  const auto link = folder.path / "full.m4a";
  std::filesystem::create_symlink("/dev/full", link);
  AacFileWriter writer(link, 48000, 1, 96000);
  // The header goes out with the first fragment, so the refusal shows within a second of audio.
  EXPECT_NO_THROW(writeTone(writer, 2.0, 48000));
  EXPECT_TRUE(writer.stalled());
  EXPECT_EQ(writer.stallError(), ENOSPC);
  EXPECT_FALSE(writer.retry());
  EXPECT_THROW(writer.close(), MediaFileError);
  EXPECT_FALSE(writer.stalled());
}

}  // namespace
}  // namespace corvel::platform
