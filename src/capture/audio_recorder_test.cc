#include "src/capture/audio_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "build_paths.h"

#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_input.h"
#include "src/capture/mic_recorders.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/capture/testing/small_disk.h"
#include "src/capture/testing/starved_writers.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/media/media_reading.h"
#include "src/platform/media/sound_first.h"
#include "src/platform/media/written_sums.h"

namespace corvel::capture {
namespace {

using core::testing::TempFolder;
using testing::planarBuffer;
using testing::probe;
using testing::rmsOf;
using testing::sine;

TEST(AudioRecorder, WritesTheProgrammeAsAacAt48kMono96k) {
  TempFolder folder;
  const auto path = folder.path / "audio.m4a";
  AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000);
  const auto tone = sine(4096, 48000, 500, 0.3);
  for (int i = 0; i < 60; ++i) recorder.write(planarBuffer({tone}, 48000));
  recorder.close();  // returns with every write in the file
  EXPECT_EQ(probe(path, "codec_name"), "aac");
  EXPECT_EQ(probe(path, "sample_rate"), "48000");
  EXPECT_EQ(probe(path, "channels"), "1");
  EXPECT_NEAR(AudioFileReader::duration(path), 60 * 4096 / 48000.0, 0.03);
  EXPECT_EQ(recorder.failedWrites(), 0);
}

// White noise spends every bit the encoder is given.
std::vector<float> noise(std::size_t frames) {
  std::vector<float> out(frames);
  std::uint32_t x = 12345;
  for (auto& v : out) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 24);
  }
  return out;
}

TEST(AudioRecorder, EncodesAtTheBitRatesOfTheSessionFiles) {
  TempFolder folder;
  struct Case {
    const char* name;
    double rate;
    int bitRate;
  };
  for (const Case& c : {Case{"audio.m4a", 48000, 96000}, Case{"mic-1.m4a", 44100, MicRecorders::bitRate}}) {
    AudioRecorder recorder(folder.path / c.name, voxlet::AudioFormat::monoFloat(c.rate), c.bitRate);
    recorder.write(noise(static_cast<std::size_t>(c.rate * 3)));
    recorder.close();
    EXPECT_NEAR(std::atof(probe(folder.path / c.name, "bit_rate").c_str()), c.bitRate, c.bitRate * 0.25) << c.name;
  }
}

TEST(AudioRecorder, RefusedBuffersAndWritesAfterCloseAreDroppedAndCounted) {
  TempFolder folder;
  AudioRecorder recorder(folder.path / "audio.m4a", AudioInput::canonicalFormat(), 96000);
  recorder.write(planarBuffer({std::vector<float>(1024, 0.1f), std::vector<float>(1024, 0.1f)}, 48000));
  recorder.write(planarBuffer({std::vector<float>(1024, 0.1f)}, 44100));
  EXPECT_EQ(recorder.failedWrites(), 2);
  recorder.write(planarBuffer({std::vector<float>(48000, 0.1f)}, 48000));
  recorder.close();
  recorder.write(planarBuffer({std::vector<float>(48000, 0.1f)}, 48000));
  recorder.close();
  EXPECT_NEAR(AudioFileReader::duration(folder.path / "audio.m4a"), 1.0, 0.03);
}

// However the audio comes (a burst of device buffers after a stall, blocks
// of a microphone, a long gap of silence), what a writer holds handed over
// but not yet in its file never passes its bound, which is what a kill may
// take besides the open fragment; what it could not hold is silence in the
// file, so the file is as long as what was handed over.
TEST(AudioRecorder, AWriterNeverHoldsMoreUnwrittenAudioThanItsBound) {
  constexpr double rate = 48000;
  constexpr double boundSeconds = 7.5;
  const auto bound = static_cast<std::int64_t>(boundSeconds * rate);
  const auto tone = sine(4096, rate, 500, 0.3);
  struct Case {
    const char* what;
    std::function<std::int64_t(AudioRecorder&)> handOne;  // frames handed over
    int count;
  };
  const std::vector<Case> cases{
      {"a burst of device buffers", [&](AudioRecorder& r) { r.write(planarBuffer({tone}, rate)); return 4096; }, 240},
      {"a burst of microphone blocks", [&](AudioRecorder& r) { r.write(std::vector<float>(4800, 0.2f)); return 4800; },
       200},
      {"one long gap of silence", [&](AudioRecorder& r) { r.writeSilence(120 * 48000); return 120 * 48000; }, 1},
      {"gaps between buffers",
       [&](AudioRecorder& r) {
         r.writeSilence(3 * 48000 + 17);
         r.write(planarBuffer({tone}, rate));
         return 3 * 48000 + 17 + 4096;
       },
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    AudioRecorder recorder(folder.path / "audio.m4a", AudioInput::canonicalFormat(), 96000, boundSeconds);
    std::int64_t handed = 0, most = 0;
    for (int i = 0; i < c.count; ++i) {
      handed += c.handOne(recorder);
      most = std::max(most, recorder.unwrittenFrames());
    }
    EXPECT_LE(most, bound) << "held " << most / rate << " s unwritten";
    recorder.close();
    EXPECT_EQ(recorder.framesWritten(), handed);
    EXPECT_EQ(recorder.unwrittenFrames(), 0);
    EXPECT_NEAR(AudioFileReader::duration(folder.path / "audio.m4a"), handed / rate, 0.03);
  }
}

TEST(AudioRecorder, AFolderThatCannotBeWrittenIsAnErrorAtOnce) {
  TempFolder folder;
  EXPECT_THROW(AudioRecorder(folder.path / "missing" / "audio.m4a", AudioInput::canonicalFormat(), 96000),
               platform::MediaFileError);
}

TEST(AudioRecorder, AFullDiskIsCountedAndTheRecordingGoesOn) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full: there is none here";
  TempFolder folder;
  std::filesystem::create_symlink("/dev/full", folder.path / "audio.m4a");
  AudioRecorder recorder(folder.path / "audio.m4a", AudioInput::canonicalFormat(), 96000);
  for (int i = 0; i < 40; ++i) recorder.write(planarBuffer({sine(4096, 48000, 300, 0.3)}, 48000));
  recorder.close();
  EXPECT_GT(recorder.failedWrites(), 0);
}

// The loud stretch's start in a file: the first 10 ms whose level passes `over`.
double onsetOf(const std::filesystem::path& path, float over) {
  const auto read = AudioFileReader::monoSamples(path, 0, 600);
  const auto step = static_cast<std::size_t>(read.rate / 100);
  for (std::size_t at = 0; at + step <= read.samples.size(); at += step) {
    if (rmsOf(read.samples, at, at + step) > over) return static_cast<double>(at) / read.rate;
  }
  return -1;
}

// How long, in seconds, the calling thread has been ready to run without a
// processor since it started (the scheduler's own account); 0 where the
// kernel keeps none.
double waitedForAProcessorSoFar() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long ran = 0, waited = 0;
  return in >> ran >> waited ? static_cast<double>(waited) * 1e-9 : 0.0;
}
// Hands `buffers` device buffers of a tone over at the device's pace: the
// longest a hand-over kept the caller, in seconds, less the time the machine gave
// the caller no processor: a busy machine pauses any thread, and only what
// the recorder itself makes it wait (a lock, the disk) is the recorder's.
double handOverAtPace(AudioRecorder& recorder, int buffers, float amplitude) {
  using Clock = std::chrono::steady_clock;
  const auto buffer = planarBuffer({sine(4096, 48000, 440, amplitude)}, 48000);
  const auto start = Clock::now();
  double longest = 0;
  for (int i = 0; i < buffers; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<std::int64_t>(i * 4096 * 1e6 / 48000)));
    const double paused = waitedForAProcessorSoFar();
    const auto before = Clock::now();
    recorder.write(buffer);
    const double wall = std::chrono::duration<double>(Clock::now() - before).count();
    longest = std::max(longest, wall - (waitedForAProcessorSoFar() - paused));
  }
  return longest;
}

// A disk slower than the audio (each write of a fragment takes four
// seconds): the capture side never waits for it, the writer holds the
// audio in memory and writes what waits in one go, so nothing is lost and
// it keeps up; only a writer whose bound is shorter than the slow stretch
// drops, counts what it dropped, and keeps the file on the clock (silence
// where audio was dropped). Either way, once the disk is quick again the
// audio lands at its own time.
TEST(AudioRecorderOnADisk, ASlowDiskNeverHoldsTheCallerAndLosesNothingWithinTheBound) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(testing::SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  constexpr int slow = 117, quick = 59, loud = 24;  // 10 s, 5 s, 2 s of buffers
  struct Case {
    double boundSeconds;
    bool drops;
  };
  // The operator's bound is minutes of sound: the writer's own must be at
  // least two, and a writer given two holds a ten-second slow stretch whole.
  EXPECT_GE(AudioRecorder::maxHeldSeconds, 120) << "the writer holds less than minutes of sound";
  for (const auto& c : {Case{120, false}, Case{3, true}}) {
    SCOPED_TRACE("a bound of " + std::to_string(c.boundSeconds) + " s");
    const auto path = testing::SmallDisk::root() / "audio.m4a";
    AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000, c.boundSeconds);
    testing::SmallDisk::slowWrites(4000);
    double longest = handOverAtPace(recorder, slow, 0.1f);
    const double heldAtEnd = static_cast<double>(recorder.unwrittenFrames()) / 48000;
    testing::SmallDisk::slowWrites(0);
    longest = std::max(longest, handOverAtPace(recorder, quick, 0.1f));
    longest = std::max(longest, handOverAtPace(recorder, loud, 0.5f));
    recorder.close();
    // A hand-over is a copy: it never waits for the disk's seconds.
    EXPECT_LT(longest, 0.02) << "a hand-over waited " << longest << " s for the disk";
    const auto read = AudioFileReader::monoSamples(path, 0, 600);
    double quiet = 0;  // 10 ms stretches without the tone, past the encoder's start
    for (std::size_t at = 4800; at + 480 <= read.samples.size() - 4800; at += 480) {
      if (rmsOf(read.samples, at, at + 480) < 0.01f) quiet += 0.01;
    }
    if (c.drops) {
      EXPECT_GT(recorder.droppedFrames(), 48000) << "the writer fell behind by seconds";
      EXPECT_NEAR(quiet, static_cast<double>(recorder.droppedFrames()) / 48000, 0.5) << "what was dropped is counted";
    } else {
      EXPECT_EQ(recorder.droppedFrames(), 0);
      EXPECT_LT(quiet, 0.05) << "the file lost sound the writer could hold";
      EXPECT_GT(heldAtEnd, 2) << "the writer held nothing: the disk was not slow";
    }
    EXPECT_EQ(recorder.unwrittenFrames(), 0);
    EXPECT_NEAR(AudioFileReader::duration(path), (slow + quick + loud) * 4096 / 48000.0, 0.05);
    EXPECT_NEAR(onsetOf(path, 0.25f), (slow + quick) * 4096 / 48000.0, 0.03) << "the audio after the gap is off the clock";
  }
}

// A writer behind is told apart by what held it back: on a disk that keeps
// up, a writer starved of the processor falls behind, yet never says its
// disk holds it back nor makes the picture give way; on a disk slow for
// every write it says so from the first slow write on, and the picture
// gives way. Neither drops sound its memory holds.
TEST(AudioRecorderOnADisk, AWriterBehindTellsASlowDiskFromABusyProcessor) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(testing::SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  struct Case {
    const char* name;
    int writeMs;   // each write slower by
    int spinners;  // busy loops beside the writer on its processor
    bool disk;
  };
  const Case cases[] = {{"a busy processor", 0, 200, false}, {"a slow disk", 1500, 0, true}};
  const auto buffer = planarBuffer({sine(4096, 48000, 440, 0.1f)}, 48000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = testing::SmallDisk::root() / "audio.m4a";
    AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000);
    std::optional<testing::StarvedWriters> starved;
    if (c.spinners > 0) {
      starved.emplace(c.spinners);
      ASSERT_EQ(starved->catchWriters(), 1u);
    }
    testing::SmallDisk::slowWrites(c.writeMs);
    // Eight seconds of sound at the device's pace, looked at after each
    // hand-over while the writer holds well past what a disk that keeps up
    // leaves it.
    int behind = 0, diskSaid = 0, gaveWay = 0;
    double mostHeld = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 94; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<std::int64_t>(i * 4096 * 1e6 / 48000)));
      recorder.write(buffer);
      const double held = static_cast<double>(recorder.unwrittenFrames()) / 48000;
      mostHeld = std::max(mostHeld, held);
      if (held < AudioRecorder::behindSeconds + 0.25) continue;
      ++behind;
      diskSaid += recorder.diskHoldsBack() ? 1 : 0;
      gaveWay += platform::SoundFirst::anyBehind() ? 1 : 0;
    }
    testing::SmallDisk::slowWrites(0);
    starved.reset();
    recorder.close();
    std::cout << c.name << ": held at most " << mostHeld << " s; " << behind << " looks behind, the disk said in "
              << diskSaid << ", the picture gave way in " << gaveWay << "\n";
    ASSERT_GE(behind, 5) << "the writer never fell behind: nothing to tell apart";
    if (c.disk) {
      EXPECT_GE(diskSaid, behind - 1) << "a writer behind its slow disk did not say so";
      EXPECT_GT(gaveWay, 0) << "the picture never gave way to the sound behind its disk";
    } else {
      EXPECT_EQ(diskSaid, 0) << "a writer starved of the processor blamed its disk";
      EXPECT_EQ(gaveWay, 0) << "the picture gave way to a sound writer its disk did not hold back";
    }
    EXPECT_EQ(recorder.droppedFrames(), 0);
    EXPECT_FALSE(platform::SoundFirst::anyBehind()) << "a closed writer still holds the picture back";
    EXPECT_NEAR(AudioFileReader::duration(path), 94 * 4096 / 48000.0, 0.05);
  }
}

// Closed on a disk that takes long for every write (a network share, a
// failing card): the rewrite into the ordinary form goes to the disk in
// large writes, not one for every frame, so a minute of sound is finished
// in a moment rather than in about a minute.
TEST(AudioRecorderOnADisk, ClosingOnASlowDiskFinishesTheFileInFewWrites) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("64m", CORVEL_SLOW_WRITE_SHIM);
  ASSERT_TRUE(testing::SmallDisk::slowWrites(0)) << "the slow-write shim is not loaded";
  const auto path = testing::SmallDisk::root() / "audio.m4a";
  AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000);
  const auto tone = planarBuffer({sine(4800, 48000, 440, 0.3)}, 48000);
  for (int i = 0; i < 600; ++i) {  // a minute
    while (recorder.unwrittenFrames() > 48000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    recorder.write(tone);
  }
  while (recorder.unwrittenFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Each write now takes 20 ms longer: a write for each of its 2,800
  // frames would take a minute.
  testing::SmallDisk::slowWrites(20);
  const auto closing = std::chrono::steady_clock::now();
  recorder.close();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
  testing::SmallDisk::slowWrites(0);
  RecordProperty("close_seconds", std::to_string(took));
  EXPECT_LT(took, 5) << "the rewrite took " << took << " s";
  EXPECT_NEAR(AudioFileReader::duration(path), 60, 0.05);
  EXPECT_EQ(core::testing::runTool("grep -c moof " + core::testing::shellQuote(path.string())).output, "0\n")
      << "the file was not rewritten into the ordinary form";
  for (const auto& entry : std::filesystem::directory_iterator(testing::SmallDisk::root())) {
    EXPECT_TRUE(entry.path().filename() == "audio.m4a") << entry.path();
  }
}

// A disk that fills and is freed again: the writer keeps its place, says
// the disk refuses it while it does, and once there is room writes the lost
// stretch as silence and goes on, so what follows is at its own time.
TEST(AudioRecorderOnADisk, AFullDiskIsShownAndWritingResumesOnTheClockWhenSpaceReturns) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("8m");
  const auto path = testing::SmallDisk::root() / "audio.m4a";
  AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000);
  auto handOver = [&](double seconds, float amplitude) {
    // As fast as the writer takes it, never past its bound.
    const auto tone = planarBuffer({sine(4800, 48000, 440, amplitude)}, 48000);
    for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
      while (recorder.unwrittenFrames() > 48000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      recorder.write(tone);
    }
    while (recorder.unwrittenFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  handOver(2, 0.1f);
  testing::SmallDisk::fill();
  handOver(3, 0.1f);
  EXPECT_EQ(recorder.stallError(), ENOSPC);
  // The second appended before the refusal was seen waits in the writer
  // for the disk; what came after it is lost.
  EXPECT_GE(recorder.lostFrames(), 48000);
  testing::SmallDisk::free();
  handOver(2, 0.5f);
  EXPECT_EQ(recorder.stallError(), 0);
  recorder.close();
  EXPECT_NEAR(AudioFileReader::duration(path), 7.0, 0.05);
  EXPECT_NEAR(onsetOf(path, 0.25f), 5.0, 0.03);
  EXPECT_LE(recorder.lostFrames(), 3 * 48000);
}

// Stopped while the disk is still full: the file keeps every whole fragment
// it has and reads; nothing of the rewrite is left behind.
TEST(AudioRecorderOnADisk, AFileClosedOnAFullDiskKeepsItsWholeFragments) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("8m");
  const auto path = testing::SmallDisk::root() / "audio.m4a";
  AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000);
  const auto tone = planarBuffer({sine(4800, 48000, 440, 0.3)}, 48000);
  for (int i = 0; i < 30; ++i) {
    while (recorder.unwrittenFrames() > 48000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    recorder.write(tone);
  }
  while (recorder.unwrittenFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  testing::SmallDisk::fill();
  for (int i = 0; i < 20; ++i) recorder.write(tone);
  recorder.close();
  testing::SmallDisk::free();
  const double kept = AudioFileReader::duration(path);
  EXPECT_GE(kept, 1.9);
  EXPECT_LE(kept, 3.1);
  EXPECT_GT(recorder.failedWrites(), 0);
  for (const auto& entry : std::filesystem::directory_iterator(testing::SmallDisk::root())) {
    EXPECT_TRUE(entry.path().filename() == "audio.m4a") << entry.path();
  }
}

// A file its writer could not rewrite in its final form, on a disk that
// refused its end or had no room for the copy: it stays as written, and
// what the writer handed the disk vouches for it at the read-back, which
// then decodes only where it has doubt. The disk's refusal is the reason.
TEST(AudioRecorderOnADisk, AFileKeptAsWrittenIsVouchedForByWhatItsWriterHandedTheDisk) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("8m");
  struct Case {
    const char* name;
    std::uintmax_t leave;  // bytes left free before the last second
    bool endRefused;
  };
  for (const auto& c : {Case{"the end refused", 0, true}, Case{"no room for the copy", 32u << 10, false}}) {
    SCOPED_TRACE(c.name);
    const auto path = testing::SmallDisk::root() / "audio.m4a";
    std::int64_t kept = 0;
    {
      AudioRecorder recorder(path, AudioInput::canonicalFormat(), 96000);
      const auto tone = planarBuffer({sine(4800, 48000, 440, 0.3)}, 48000);
      // Two minutes: the blocks no sum vouches for (the file's start and the
      // block it was cut back into) are then a small part of it, as they are
      // of a real recording's.
      for (int i = 0; i < 1200; ++i) {
        while (recorder.unwrittenFrames() > 48000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        recorder.write(tone);
      }
      while (recorder.unwrittenFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_GT(std::filesystem::file_size(path), c.leave + (64u << 10)) << "the copy cannot fit";
      testing::SmallDisk::fill(c.leave);
      for (int i = 0; i < 10; ++i) recorder.write(tone);
      recorder.close();
      EXPECT_EQ(recorder.endedShort(), c.endRefused);
      const auto written = recorder.keptAsWritten();
      ASSERT_TRUE(written) << "the file was not rewritten, yet nothing was kept of what was written";
      EXPECT_EQ(written->error, ENOSPC);
      const auto reading = platform::readMedia(path, {.written = &written->sums});
      const auto whole = platform::readMedia(path);
      ASSERT_TRUE(whole.whole()) << whole.problem;
      EXPECT_TRUE(reading.whole()) << reading.problem;
      EXPECT_TRUE(reading.summed);
      EXPECT_EQ(reading.frames, whole.frames);
      EXPECT_NEAR(reading.end, AudioFileReader::duration(path), 0.05);
      EXPECT_LT(reading.decoded, reading.frames / 3) << reading.decoded << " of " << reading.frames;
      kept = reading.frames;
    }
    EXPECT_GT(kept, 0);
    testing::SmallDisk::free();
    std::filesystem::remove(path);
  }
}

// A file's sound, mono, decoded by ffmpeg itself (not the program's reader);
// empty when it cannot be decoded.
std::vector<float> decodedByFfmpeg(const std::filesystem::path& path) {
  std::vector<float> samples;
  std::FILE* pipe = ::popen(("ffmpeg -v error -i '" + path.string() + "' -f f32le -ac 1 - 2>/dev/null").c_str(), "r");
  if (!pipe) return samples;
  float block[4096];
  for (std::size_t n; (n = std::fread(block, sizeof(float), 4096, pipe)) > 0;) {
    samples.insert(samples.end(), block, block + n);
  }
  if (::pclose(pipe) != 0) samples.clear();
  return samples;
}

// Where the file's first stretch of sound ends, in seconds: the end of the
// last loud 10 ms before the first quiet one after it (the file's end when
// it is loud to its end); -1 when it cannot be decoded or holds no sound.
double firstSoundEndOf(const std::filesystem::path& path, double rate) {
  const auto samples = decodedByFfmpeg(path);
  const auto step = static_cast<std::size_t>(rate / 100);
  std::optional<double> end;
  for (std::size_t at = 0; at + step <= samples.size(); at += step) {
    const bool loud = rmsOf(samples, at, at + step) > 0.01f;
    if (loud) end = static_cast<double>(at + step) / rate;
    if (!loud && end) break;
  }
  return end.value_or(-1);
}

// The programme and eight microphones on one disk that fills while they
// record, at a moment drawn for each case, with part of a fragment taken
// or none, and stops while it is full or once it has room again. Where each
// writer says its missing stretch begins is where its file's sound ends,
// within an encoder frame, as ffmpeg decodes it: sound the file does not
// hold is never counted as recorded.
TEST(AudioRecorderOnADisk, TheRefusedStretchBeginsWhereEachFilesSoundEnds) {
  if (!testing::SmallDisk::inside()) return testing::SmallDisk::relaunch("16m");
  struct Case {
    const char* name;
    double before;      // seconds taken before the disk fills
    std::uintmax_t leave;  // bytes the disk still takes once full
    bool freedBeforeStop;
  };
  const Case cases[] = {
      {"full at stop, filled between fragments", 2.0, 0, false},
      {"full at stop, a fragment held and one open", 3.4, 0, false},
      {"full at stop, part of a fragment taken", 2.7, 40000, false},
      {"room again before stop", 3.1, 0, true},
      {"room again before stop, part of a fragment taken", 2.3, 25000, true},
  };
  std::uint32_t seed = 20261216;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct File {
      std::filesystem::path path;
      double rate;
      std::unique_ptr<AudioRecorder> recorder;
      std::unique_ptr<voxlet::AudioPCMBuffer> block;
      std::int64_t handed = 0;
    };
    std::vector<File> files;
    const auto folder = testing::SmallDisk::root() / ("case-" + std::to_string(seed));
    std::filesystem::create_directories(folder);
    for (int i = 0; i <= 8; ++i) {
      const double rate = i == 0 ? 48000 : 44100;
      const auto path = folder / (i == 0 ? std::string("audio.m4a") : "mic-" + std::to_string(i) + ".m4a");
      voxlet::AudioFormat format{voxlet::CommonFormat::pcmFloat32, rate, 1, false};
      // Blocks of a drawn length, not a whole number of encoder frames.
      seed = seed * 1664525u + 1013904223u;
      const auto frames = static_cast<std::size_t>(rate / 20) + (seed >> 20) % 997;
      auto recorder = std::make_unique<AudioRecorder>(path, format, i == 0 ? 96000 : MicRecorders::bitRate);
      auto block = std::make_unique<voxlet::AudioPCMBuffer>(planarBuffer({sine(frames, rate, 300 + 50 * i, 0.3)}, rate));
      files.push_back({path, rate, std::move(recorder), std::move(block)});
    }
    // Each file takes the same stretch of sound, as a session's files do,
    // never past what its writer may hold.
    auto handOver = [&](double seconds) {
      for (auto& f : files) {
        const auto blocks = static_cast<int>(seconds * f.rate / f.block->frameLength());
        for (int b = 0; b < blocks; ++b) {
          while (f.recorder->unwrittenFrames() > f.rate) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          f.recorder->write(*f.block);
          f.handed += f.block->frameLength();
        }
      }
      for (auto& f : files) {
        while (f.recorder->unwrittenFrames() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    handOver(c.before);
    testing::SmallDisk::fill(c.leave);
    handOver(2.5);
    if (c.freedBeforeStop) {
      testing::SmallDisk::free();
      handOver(1.0);
    }
    for (auto& f : files) f.recorder->close();
    testing::SmallDisk::free();
    for (auto& f : files) {
      const auto name = f.path.filename().string();
      const double sound = firstSoundEndOf(f.path, f.rate);
      ASSERT_GE(sound, 0) << name << " cannot be decoded";
      if (f.recorder->refusedFrom() < 0) {
        // The room left took all of this one (a writer that never met the
        // full disk): it holds every frame handed over.
        EXPECT_FALSE(f.recorder->endedShort()) << name;
        EXPECT_NEAR(sound, static_cast<double>(f.handed) / f.rate, 1024 / f.rate + 0.01)
            << name << " says it lacks nothing";
        continue;
      }
      EXPECT_EQ(f.recorder->endedShort(), !c.freedBeforeStop) << name;
      // Stopped while full, the file ends where its sound does; given room
      // again, its silence begins there.
      const double told = static_cast<double>(f.recorder->refusedFrom()) / f.rate;
      EXPECT_NEAR(told, sound, 1024 / f.rate + 0.01)
          << name << ": the missing stretch is said to begin at " << told << " s, the file's sound ends at " << sound;
      EXPECT_GE(told, c.before - 1.1) << name << ": more than the open fragment counted as missing";
    }
    std::filesystem::remove_all(folder);
  }
}

TEST(MicRecorders, NamesFilesByStripNumber) {
  EXPECT_EQ(MicRecorders::file(0), "mic-1.m4a");
  EXPECT_EQ(MicRecorders::file(2), "mic-3.m4a");
}

TEST(MicRecorders, WritesEachBlockToItsStripsFileAtTheDeviceRate) {
  TempFolder folder;
  const std::vector<int> strips{0, 2};
  MicRecorders mics(folder.path, strips, 44100);
  const auto quiet = sine(4410, 44100, 400, 0.05);
  const auto loud = sine(4410, 44100, 400, 0.5);
  for (int i = 0; i < 20; ++i) {
    const std::vector<std::span<const float>> blocks{quiet, loud};
    mics.write(blocks);
  }
  mics.close();
  EXPECT_FALSE(std::filesystem::exists(folder.path / "mic-2.m4a"));
  const auto first = AudioFileReader::monoSamples(folder.path / "mic-1.m4a", 0, 10);
  const auto third = AudioFileReader::monoSamples(folder.path / "mic-3.m4a", 0, 10);
  EXPECT_EQ(first.rate, 44100);
  EXPECT_EQ(probe(folder.path / "mic-3.m4a", "sample_rate"), "44100");
  EXPECT_NEAR(rmsOf(first.samples, 4410, 80000), 0.05 / std::sqrt(2.0), 0.005);
  EXPECT_NEAR(rmsOf(third.samples, 4410, 80000), 0.5 / std::sqrt(2.0), 0.03);
  // The last encoder frame may be read back whole.
  EXPECT_GE(third.samples.size(), 20u * 4410);
  EXPECT_LT(third.samples.size(), 20u * 4410 + 1024);
}

TEST(MicRecorders, WritesToEveryFileOrToNone) {
  TempFolder folder;
  const std::vector<int> strips{0, 1};
  MicRecorders mics(folder.path, strips, 48000);
  const std::vector<float> a(4800, 0.2f), shorter(100, 0.2f), empty;
  const std::vector<std::vector<std::span<const float>>> refused{
      {a, a, a}, {}, {empty, empty}, {a, shorter}, {a}};
  for (const auto& blocks : refused) mics.write(blocks);
  const std::vector<std::span<const float>> good{a, a};
  mics.write(good);
  mics.close();
  for (const char* name : {"mic-1.m4a", "mic-2.m4a"}) {
    EXPECT_NEAR(AudioFileReader::duration(folder.path / name), 0.1, 0.03) << name;
  }
}

TEST(MicRecorders, FailsWholeForABadRateOrFolder) {
  TempFolder folder;
  const std::vector<int> strips{0, 1};
  EXPECT_THROW(MicRecorders(folder.path, strips, 0), AudioRecorderError);
  EXPECT_THROW(MicRecorders(folder.path, strips, std::nan("")), AudioRecorderError);
  EXPECT_THROW(MicRecorders(folder.path / "missing", strips, 48000), platform::MediaFileError);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

}  // namespace
}  // namespace corvel::capture
