/*
 * Checks the sample sources and the factory that makes the disk-backed ones. The first test
 * compares both kinds against one table of edge cases. The factory tests share a fixture that
 * redirects TMPDIR into a private folder and captures the factory's log lines, so they can look
 * for leftover files and expected messages. Their recordings are generated by running sox and
 * ffmpeg, and the converted audio is compared with the in-memory conversion or with an undamaged
 * recording.
 */
#include "voxlet/shared/audio_sample_source.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/audio_source_factory.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace audio_sample_source_test {

namespace fs = std::filesystem;
using testing::run;
using testing::TempFolder;

// Each sample equals its own index, so a copied window shows directly which offset it came from.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// Writes the samples as raw floats in the machine's own byte order, then maps the file. The extra
// bytes make a size that is not a multiple of four.
DiskBackedAudioSampleSource diskSource(const fs::path& path, const std::vector<float>& samples, size_t extraBytes = 0) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  for (size_t i = 0; i < extraBytes; ++i) out.put('x');
  // The stream must be closed before mapping, because buffered bytes would otherwise be absent
  // from the size that MappedData reads.
  out.close();
  return DiskBackedAudioSampleSource(std::make_shared<const DiskBackedAudioSampleSource::MappedData>(path), path);
}

TEST(AudioSampleSources, CopySamplesClampsTheSameWayForBothKinds) {
  TempFolder tmp;
  ArrayAudioSampleSource array(ramp(10));
  // Ten floats and 3 extra bytes make 43 bytes, and 43 / 4 gives 10 samples.
  auto disk = diskSource(tmp / "ten.raw", ramp(10), 3);  // a trailing partial sample is not a sample
  ArrayAudioSampleSource emptyArray({});
  auto emptyDisk = diskSource(tmp / "none.raw", {});
  struct Case {
    int64_t offset, count;
    std::vector<float> expected;  // destination of 6 floats, pre-filled with -1
  } cases[] = {
      {0, 3, {0, 1, 2, -1, -1, -1}},
      {-5, 3, {0, 1, 2, -1, -1, -1}},
      {8, 5, {8, 9, -1, -1, -1, -1}},
      {10, 3, {-1, -1, -1, -1, -1, -1}},
      {4, 0, {-1, -1, -1, -1, -1, -1}},
      {4, -2, {-1, -1, -1, -1, -1, -1}},
  };
  // The casts give both pointers one type, which the braced list needs for its element type to be
  // deduced.
  for (const AudioSampleSource* source : {static_cast<const AudioSampleSource*>(&array), static_cast<const AudioSampleSource*>(&disk)}) {
    EXPECT_EQ(source->sampleCount(), 10);
    for (const auto& c : cases) {
      // The ramp holds no negative value, so a remaining -1 proves that the position was not
      // written. For offset 8 and count 5 only samples 8 and 9 exist, and four positions keep
      // their -1.
      std::vector<float> destination(6, -1.0f);
      source->copySamples(destination.data(), c.offset, c.count);
      EXPECT_EQ(destination, c.expected) << c.offset << "," << c.count;
    }
  }
  // An empty vector and an empty file must behave alike; the file has no mapped bytes at all, so
  // this also covers a null byte pointer.
  for (const AudioSampleSource* source : {static_cast<const AudioSampleSource*>(&emptyArray), static_cast<const AudioSampleSource*>(&emptyDisk)}) {
    std::vector<float> destination(2, -1.0f);
    source->copySamples(destination.data(), 0, 2);
    EXPECT_EQ(destination, (std::vector<float>{-1, -1}));
    EXPECT_EQ(source->sampleCount(), 0);
  }
  EXPECT_EQ(toString(AudioSource::microphone), "microphone");
  EXPECT_EQ(toString(AudioSource::system), "system");
  EXPECT_NE(AudioSource::microphone, AudioSource::system);
}

// Gives each factory test its own temporary directory and log capture. Both are process-wide
// settings, so TearDown has to undo them for the tests that follow.
class AudioSourceFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TMPDIR");
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    savedTmp_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TMPDIR", (tmp / "spool").c_str(), 1);
    // The folder must exist before the factory runs, since temp_directory_path reports an error
    // when TMPDIR does not name a directory.
    fs::create_directories(tmp / "spool");
    AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return true; },
                                                 [this](const AppLogger::SystemLogEntry& e) {
                                                   // The lock pairs with the one in log(), so a line
                                                   // can be added while another thread copies the list.
                                                   std::lock_guard lock(mutex_);
                                                   if (e.category == "AudioSourceFactory")
                                                     log_.push_back(std::string(e.type == AppLogger::SystemLogType::error ? "E " : "- ") + e.message);
                                                 }});
  }
  void TearDown() override {
    // The installed callback captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    AppLogger::setSystemLog(std::nullopt);
    // A variable that was unset before is removed again, not set to an empty string.
    if (savedTmp_) ::setenv("TMPDIR", savedTmp_->c_str(), 1); else ::unsetenv("TMPDIR");
  }
  // Lists what the factory has left in its temporary directory; the tests expect this to be empty
  // after a cleanup or a failure.
  std::vector<fs::path> spoolFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(tmp / "spool")) files.push_back(e.path());
    return files;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  TempFolder tmp;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::optional<std::string> savedTmp_;
};

// Follows one good recording from conversion to cleanup: the count, name and size of the file, its
// audio, concurrent reads, and reads after the file is deleted.
TEST_F(AudioSourceFactoryTest, StreamsAFileIntoAMappedTemporaryFile) {
  ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 " + (tmp / "talk.wav").string() + " synth 10 sine 440 sine 660 gain -6"));
  AudioSourceFactory factory;
  auto [source, seconds, cutShort] = factory.makeDiskBackedSource(tmp / "talk.wav", 16000);
  EXPECT_FALSE(cutShort);
  EXPECT_GE(seconds, 0.0);
  // Ten seconds at 16000 Hz are 160000 samples; the tolerance of 16 is one millisecond.
  EXPECT_NEAR(static_cast<double>(source.sampleCount()), 160000, 16);
  EXPECT_TRUE(std::regex_match(source.fileURL().filename().string(),
                               std::regex(R"(voxlet-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\.raw)")))
      << source.fileURL();
  EXPECT_EQ(source.fileURL().parent_path(), tmp / "spool");
  EXPECT_EQ(fs::file_size(source.fileURL()), static_cast<uintmax_t>(source.sampleCount()) * 4);
  EXPECT_THAT(log(), ::testing::Contains("- Streaming conversion 48000.0Hz\u00d72ch \u2192 16000.0Hz\u00d71ch"));

  // The same audio as the in-memory conversion, window by window.
  auto whole = AudioConverter().resampleAudioFile(tmp / "talk.wav").samples;
  // Offset 64000 is second 4 at 16000 Hz, so the window covers seconds 4 to 5, well inside the
  // recording.
  std::vector<float> window(16000);
  source.copySamples(window.data(), 64000, 16000);
  std::vector<float> expected(whole.begin() + 64000, whole.begin() + 80000);
  EXPECT_GT(testing::snrDecibels(window, expected), 60.0);

  // Several readers at once see the same samples.
  std::vector<std::thread> readers;
  // The readers only count mismatches in an atomic; the check itself runs on the main thread after
  // all have been joined.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      std::vector<float> mine(1000);
      for (int k = 0; k < 50; ++k) {
        // The 200 windows start 700 samples apart and overlap by 300. The last begins at (3 * 50 +
        // 49) * 700 = 139300 and ends at 140300, inside the 160000 samples.
        int64_t offset = (t * 50 + k) * 700;
        source.copySamples(mine.data(), offset, 1000);
        std::vector<float> again(1000);
        source.copySamples(again.data(), offset, 1000);
        if (mine != again) ++mismatches;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);

  auto copy = source;
  std::vector<float> before(4);
  source.copySamples(before.data(), 64000, 4);
  source.cleanup();
  EXPECT_FALSE(fs::exists(source.fileURL()));
  // The first cleanup already removed the shared file, so this one finds nothing to delete and
  // must still not throw.
  EXPECT_NO_THROW(copy.cleanup());
  std::vector<float> still(4);
  copy.copySamples(still.data(), 64000, 4);  // the mapping outlives the file's name
  EXPECT_EQ(still, before);
  EXPECT_TRUE(spoolFiles().empty());
}

TEST_F(AudioSourceFactoryTest, ZeroFramesGiveAnEmptySource) {
  // Trimming to zero length leaves a valid WAV header without frames, so the conversion writes
  // nothing and an empty file gets mapped.
  ASSERT_TRUE(run("sox -n -r 16000 -c 1 -b 16 " + (tmp / "silent.wav").string() + " trim 0 0"));
  auto result = AudioSourceFactory().makeDiskBackedSource(tmp / "silent.wav", 16000);
  EXPECT_EQ(result.source.sampleCount(), 0);
  result.source.cleanup();
}

// A recording with the moov box first (as a finished recorder writes it):
// "whole.m4a" of 20 s, "cut.m4a" with its media data cut at 60 %, and
// "head.m4a" cut a few bytes into its first packet.
void writeDamagedRecordings(const fs::path& folder) {
  // With the moov box in front, both shortened files keep their index and lose only media data.
  // For head.m4a, grep gives the byte offset of the letters mdat; adding 12 keeps those four
  // letters and the eight bytes after them.
  ASSERT_TRUE(run("cd " + folder.string() +
                  " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:a aac"
                  " -movflags +faststart whole.m4a && head -c $(( $(stat -c %s whole.m4a) * 6 / 10 )) whole.m4a > cut.m4a"
                  " && head -c $(( $(grep -obUa mdat whole.m4a | head -n 1 | cut -d: -f1) + 12 )) whole.m4a > head.m4a"));
}

// A read error after some audio must give a usable source with cutShort set, not an exception.
// Sixty percent of 20 s is about 12 s, or 192000 samples, and the range allows one second either
// way.
TEST_F(AudioSourceFactoryTest, DamagedRecordingGivesWhatReadsMarkedAsCutShort) {
  writeDamagedRecordings(tmp.path());
  auto whole = AudioSourceFactory().makeDiskBackedSource(tmp / "whole.m4a", 16000);
  EXPECT_FALSE(whole.cutShort);
  auto cut = AudioSourceFactory().makeDiskBackedSource(tmp / "cut.m4a", 16000);
  ASSERT_TRUE(cut.cutShort);
  EXPECT_THAT(*cut.cutShort, ::testing::HasSubstr("cut.m4a"));
  // About the first 60 %, and the same audio as the whole file up to there.
  EXPECT_NEAR(static_cast<double>(cut.source.sampleCount()), 192000, 16000);
  ASSERT_LT(cut.source.sampleCount(), whole.source.sampleCount());
  // Ten seconds stay below the 176000 samples that the range above allows at least, so both
  // windows are filled completely.
  std::vector<float> head(160000), wholeHead(160000);
  cut.source.copySamples(head.data(), 0, 160000);
  whole.source.copySamples(wholeHead.data(), 0, 160000);
  EXPECT_GT(testing::snrDecibels(head, wholeHead), 60.0);
  // The same mark and amount of audio as the in-memory conversion.
  const auto inMemory = AudioConverter().resampleAudioFile(tmp / "cut.m4a");
  ASSERT_TRUE(inMemory.truncated());
  // A tenth of a second may differ, because the two conversions need not end on exactly the same
  // sample.
  EXPECT_NEAR(static_cast<double>(cut.source.sampleCount()), static_cast<double>(inMemory.samples.size()), 1600);
  EXPECT_THAT(log(), ::testing::Contains(::testing::MatchesRegex(
                         "E Audio file .*cut\\.m4a was cut short \\(.*\\); using the first 1[0-9]\\.[0-9]{2} s")));
  // Audio that was cut short counts as a result, so the line for failed conversions must be
  // absent.
  EXPECT_THAT(log(), ::testing::Not(::testing::Contains(::testing::StartsWith("E Streaming conversion failed"))));
  whole.source.cleanup();
  cut.source.cleanup();
  EXPECT_TRUE(spoolFiles().empty());
}

// Covers three points of failure: opening the file, making the converter after the temporary file
// exists, and the first read during streaming. Only the last happens inside streamConvert, so only
// it logs the conversion line.
TEST_F(AudioSourceFactoryTest, FailuresExplainThemselvesAndLeaveNoTemporaryFile) {
  ASSERT_TRUE(run("cd " + tmp.path().string() + " && sox -n -r 48000 -c 2 -b 16 ok.wav synth 1 sine 440"));
  writeDamagedRecordings(tmp.path());
  std::ofstream(tmp / "notes.txt") << "not audio";
  struct Case {
    fs::path file;
    int rate;
    std::string messageStart;
    bool loggedAsConversionFailure;
  } cases[] = {
      {tmp / "notes.txt", 16000, "Streaming audio source creation failed: ", false},
      {tmp / "ok.wav", 0, "Unsupported audio format <2 ch, 48000 Hz, Float32, deinterleaved>; failed to create converter", false},
      {tmp / "head.m4a", 16000, "Failed while reading audio: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    // The search below goes through the whole log, so lines from the previous case must be gone.
    log_.clear();
    try {
      AudioSourceFactory().makeDiskBackedSource(c.file, c.rate);
      // Without this line, a call that returned a source would skip the handler and its checks
      // unnoticed.
      ADD_FAILURE() << "made a source";
    } catch (const AudioSourceError& e) {
      EXPECT_THAT(e.message(), ::testing::StartsWith(c.messageStart));
      EXPECT_EQ(std::string(e.what()), "Processing failed: " + e.message());
    }
    EXPECT_TRUE(spoolFiles().empty());
    bool conversionLine = false;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const auto& line : log()) conversionLine |= line.rfind("E Streaming conversion failed before file mapping: ", 0) == 0;
    EXPECT_EQ(conversionLine, c.loggedAsConversionFailure);
  }
}

}  // namespace audio_sample_source_test
}  // namespace voxlet
