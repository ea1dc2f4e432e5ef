/*
 * Drives the backend through its public calls, mostly on small WAV files written into a temporary
 * folder. Samples encode their own channel and frame, so a captured value shows which part of the
 * file it came from. Capture tests open a stream whose handlers append to a locked collector, wait
 * for enough frames, stop the stream and then compare. Loss and list-change notices are awaited by
 * pumping the main thread, so the fixture first marks the test's thread as main.
 */
#include "src/platform/audio/file_audio_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "src/base/main_thread.h"
#include "src/core/testing/temp_folder.h"
#include "src/platform/audio/testing/audio_fixtures.h"

namespace corvel::platform {
namespace {

using core::testing::TempFolder;
using testing::writeFloatWav;

// channel c, frame f holds c + f / 100000: every sample says where it came from.
std::vector<std::vector<float>> ramp(int channels, std::size_t frames) {
  std::vector<std::vector<float>> out(static_cast<std::size_t>(channels), std::vector<float>(frames));
  for (int c = 0; c < channels; ++c) {
    // The fraction stays below 1 for fewer than 100000 frames, so channels can't overlap: channel
    // 2, frame 4096 holds 2.04096.
    for (std::size_t f = 0; f < frames; ++f) out[static_cast<std::size_t>(c)][f] = static_cast<float>(c) + static_cast<float>(f) / 100000.0f;
  }
  return out;
}

// Joins the buffers of one stream into a continuous line per channel, while `hosts` and `frames`
// keep one entry per buffer. The handlers hold a pointer to this object, so it must outlive the
// stream; the tests declare it first, which destroys it last.
struct Captured {
  std::mutex mutex;
  std::vector<std::vector<float>> channels;
  std::vector<std::optional<double>> hosts;
  std::vector<std::uint32_t> frames;
  std::condition_variable arrived;

  CaptureHandlers handlers(std::atomic<int>* lost = nullptr) {
    CaptureHandlers h;
    h.onBuffer = [this](const CaptureBuffer& b) {
      std::lock_guard lock(mutex);
      if (channels.empty()) channels.resize(b.channels.size());
      for (std::size_t c = 0; c < b.channels.size(); ++c) channels[c].insert(channels[c].end(), b.channels[c], b.channels[c] + b.frames);
      hosts.push_back(b.hostTime);
      frames.push_back(b.frames);
      arrived.notify_all();
    };
    // The counter is captured by pointer and must outlive the stream too. Being atomic, it can be
    // raised on one thread and read on another.
    if (lost) h.onStoppedByItself = [lost] { ++*lost; };
    return h;
  }
};

class FileAudioBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { base::MainThread::markCurrentThreadAsMain(); }
  TempFolder folder;
};

// The files are written out of order, so the sorted list can't come from creation order. An
// upper-case extension counts, while a text file and a .wav with unreadable content are left out:
// two inputs plus two outputs make four.
TEST_F(FileAudioBackendTest, ListsEveryReadableWavAsAnInputAndTheTwoNullOutputs) {
  writeFloatWav(folder.path / "b-mics.wav", ramp(5, 4800), 48000);
  writeFloatWav(folder.path / "a-voice.WAV", ramp(1, 4410), 44100);
  std::ofstream(folder.path / "notes.txt") << "not a device";
  std::ofstream(folder.path / "broken.wav") << "RIFF but not really";
  FileAudioBackend backend(folder.path, {});

  const auto devices = backend.devices();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].uid, "a-voice.WAV");
  EXPECT_EQ(devices[0].name, "a-voice");
  EXPECT_EQ(devices[0].inputChannels, 1);
  EXPECT_EQ(devices[0].sampleRate, 44100);
  EXPECT_EQ(devices[1].uid, "b-mics.wav");
  EXPECT_EQ(devices[1].inputChannels, 5);
  EXPECT_EQ(devices[2].uid, FileAudioBackend::nullOutputUid);
  EXPECT_EQ(devices[2].outputChannels, 2);
  EXPECT_FALSE(devices[2].isBuiltInSpeaker);
  EXPECT_EQ(devices[3].uid, FileAudioBackend::nullSpeakerUid);
  EXPECT_TRUE(devices[3].isBuiltInSpeaker);
  // Ids stay put from one listing to the next, and inputs never share one with outputs.
  EXPECT_EQ(backend.devices(), devices);
  std::set<std::uint32_t> ids;
  for (const auto& d : devices) ids.insert(d.id);
  EXPECT_EQ(ids.size(), devices.size());
  EXPECT_EQ(backend.defaultInputUid(), "a-voice.WAV");
}

TEST_F(FileAudioBackendTest, AMissingFolderHasOnlyTheOutputs) {
  FileAudioBackend backend(folder.path / "nowhere", {});
  EXPECT_EQ(backend.devices().size(), 2u);
  EXPECT_FALSE(backend.defaultInputUid());
}

// 10000 frames make two full buffers and one of 1808 frames padded with 2288 zeros. Each captured
// channel is therefore 12288 long, but the delivered count stays at 10000.
TEST_F(FileAudioBackendTest, DeliversTheFileInBuffersOf4096FramesWithHostTimesOneBufferApart) {
  const auto source = ramp(3, 10000);
  writeFloatWav(folder.path / "mics.wav", source, 48000);
  FileAudioBackend backend(folder.path, {.speed = 0, .atEnd = FileAudioOptions::AtEnd::hold});
  Captured got;
  auto stream = backend.openCapture("mics.wav", got.handlers());
  EXPECT_EQ(stream->channelCount(), 3);
  EXPECT_EQ(stream->sampleRate(), 48000);
  ASSERT_TRUE(backend.waitForPass("mics.wav", std::chrono::seconds(10)));
  stream->stop();

  EXPECT_EQ(backend.deliveredFrames("mics.wav"), 10000);
  std::lock_guard lock(got.mutex);
  ASSERT_EQ(got.frames, (std::vector<std::uint32_t>{4096, 4096, 4096}));
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::equal(source[c].begin(), source[c].end(), got.channels[c].begin())) << "channel " << c;
    EXPECT_EQ(got.channels[c].back(), 0.0f) << "the last buffer is padded with silence";
  }
  ASSERT_TRUE(got.hosts[0] && got.hosts[2]);
  EXPECT_NEAR(*got.hosts[1] - *got.hosts[0], 4096 / 48000.0, 1e-9);
  EXPECT_NEAR(*got.hosts[2] - *got.hosts[0], 8192 / 48000.0, 1e-9);
}

// 5000 is no multiple of 4096, so the end of the file falls inside the second buffer, 904 frames
// in; padding there would break the comparison. 12000 frames cover two whole passes and 2000
// frames of a third.
TEST_F(FileAudioBackendTest, LoopingStartsTheFileAgainWithoutAGap) {
  const auto source = ramp(1, 5000);
  writeFloatWav(folder.path / "loop.wav", source, 48000);
  FileAudioBackend backend(folder.path, {.speed = 0, .atEnd = FileAudioOptions::AtEnd::loop});
  Captured got;
  auto stream = backend.openCapture("loop.wav", got.handlers());
  ASSERT_TRUE(backend.waitForDelivered("loop.wav", 12000, std::chrono::seconds(10)));
  stream->stop();
  std::lock_guard lock(got.mutex);
  ASSERT_GE(got.channels[0].size(), 12000u);
  for (std::size_t f = 0; f < 12000; ++f) ASSERT_EQ(got.channels[0][f], source[0][f % 5000]) << "frame " << f;
  EXPECT_GE(backend.deliveredPasses("loop.wav"), 2);
}

// A microphone keeps running while nobody listens: a stream opened again
// later picks the file up where the device has got to by then.
TEST_F(FileAudioBackendTest, AReopenedStreamBeginsAsFarIntoTheFileAsTheWallClockHasRun) {
  constexpr double rate = 8000, speed = 4;
  constexpr std::int64_t length = 24000;  // 3 s, played in 0.75 s
  const auto source = ramp(1, length);
  writeFloatWav(folder.path / "mic.wav", source, rate);
  FileAudioBackend backend(folder.path, {.speed = speed, .atEnd = FileAudioOptions::AtEnd::loop});
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

  struct Opened {
    Clock::time_point before, after;
    std::vector<float> samples;
    double firstHost = 0;
  };
  // Opens a stream, takes two buffers and stops it.
  const auto capture = [&]() {
    Opened o;
    Captured got;
    o.before = Clock::now();
    auto stream = backend.openCapture("mic.wav", got.handlers());
    o.after = Clock::now();
    {
      // The lock is released before stop(), so a buffer handler waiting for the mutex can finish
      // while the stream shuts down.
      std::unique_lock lock(got.mutex);
      EXPECT_TRUE(got.arrived.wait_for(lock, std::chrono::seconds(20), [&] { return got.frames.size() >= 2; }));
    }
    stream->stop();
    std::lock_guard lock(got.mutex);
    o.samples = got.channels.at(0);
    o.firstHost = got.hosts.at(0).value_or(-1);
    return o;
  };
  // The file frame a sample came from.
  const auto frameOf = [](float v) { return static_cast<std::int64_t>(std::lround(v * 100000.0)); };

  const Opened first = capture();
  EXPECT_EQ(frameOf(first.samples.at(0)), 0) << "a device starts at its first opening";
  // Paused for about 2 s of file time, then past the end of the file.
  for (const double pause : {0.5, 1.25}) {
    // Both pauses count from the first opening, not from each other. 0.5 s at speed 4 is 2 s of
    // file time or 16000 frames; 1.25 s is 40000 frames, which wraps at 24000 and lands near 16000
    // again.
    std::this_thread::sleep_until(first.after +
                                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause)));
    const Opened again = capture();
    // The device started between the first open's bounds; this one opened between its own.
    const auto lo = static_cast<std::int64_t>(seconds(again.before - first.after) * speed * rate) - 1;
    const auto hi = static_cast<std::int64_t>(seconds(again.after - first.before) * speed * rate) + 1;
    // Host times run on the device's line, one per frame since it started.
    const auto absolute = static_cast<std::int64_t>(std::llround((again.firstHost - first.firstHost) * rate));
    EXPECT_GE(absolute, lo) << pause;
    EXPECT_LE(absolute, hi) << pause;
    const std::int64_t at = frameOf(again.samples.at(0));
    EXPECT_EQ(at, absolute % length) << pause;
    // And from there the file plays on, through its end when it loops.
    for (std::size_t i = 0; i < again.samples.size(); ++i) {
      ASSERT_EQ(again.samples[i], source[0][static_cast<std::size_t>((at + static_cast<std::int64_t>(i)) % length)])
          << pause << " frame " << i;
    }
  }
}

// Follows one device through loss, refused reopening and return. Stopping a stream that was
// already lost must not report a second loss, so the main thread is pumped once more before the
// count is checked.
TEST_F(FileAudioBackendTest, AVanishedDeviceStopsItsStreamsOnceAndLeavesTheList) {
  writeFloatWav(folder.path / "mics.wav", ramp(2, 48000), 48000);
  FileAudioBackend backend(folder.path, {.speed = 1});
  int listChanges = 0;
  auto watch = backend.watchDevices([&] { ++listChanges; });
  std::atomic<int> lost{0};
  Captured got;
  auto stream = backend.openCapture("mics.wav", got.handlers(&lost));

  backend.vanish("mics.wav");
  ASSERT_TRUE(base::MainThread::runUntil([&] { return lost.load() == 1 && listChanges == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(backend.devices().size(), 2u);
  try {
    backend.openCapture("mics.wav", {});
    FAIL() << "a vanished device opened";
  } catch (const AudioDeviceError& e) {
    EXPECT_EQ(e.kind(), AudioDeviceError::Kind::noSuchDevice);
    EXPECT_EQ(e.status(), AudioDeviceError::kNoEntity);
  }
  stream->stop();
  base::MainThread::runPending();
  EXPECT_EQ(lost.load(), 1);

  backend.restore("mics.wav");
  ASSERT_TRUE(base::MainThread::runUntil([&] { return listChanges == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(backend.devices().size(), 3u);
  watch.reset();
  backend.vanish("mics.wav");
  base::MainThread::runPending();
  EXPECT_EQ(listChanges, 2) << "a dropped watch hears nothing";
}

// The order matters: the stream is stopped by its owner first, so the later loss of the device no
// longer concerns it. The pump gives a late notice the chance to show.
TEST_F(FileAudioBackendTest, AStoppedStreamReportsNoLoss) {
  writeFloatWav(folder.path / "mics.wav", ramp(1, 48000), 48000);
  FileAudioBackend backend(folder.path, {.speed = 1});
  std::atomic<int> lost{0};
  Captured got;
  auto stream = backend.openCapture("mics.wav", got.handlers(&lost));
  stream->stop();
  backend.vanish("mics.wav");
  base::MainThread::runPending();
  EXPECT_EQ(lost.load(), 0);
}

// The test waits for the loss alone, so the count read right after it shows that the tail came
// first: 9000 is two full buffers and 808 frames, padding left out.
TEST_F(FileAudioBackendTest, VanishAtEndDeliversTheWholeFileThenTakesTheDeviceAway) {
  writeFloatWav(folder.path / "once.wav", ramp(1, 9000), 48000);
  FileAudioBackend backend(folder.path, {.speed = 0, .atEnd = FileAudioOptions::AtEnd::vanish});
  std::atomic<int> lost{0};
  Captured got;
  auto stream = backend.openCapture("once.wav", got.handlers(&lost));
  ASSERT_TRUE(base::MainThread::runUntil([&] { return lost.load() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(backend.deliveredFrames("once.wav"), 9000);
  EXPECT_EQ(backend.devices().size(), 2u);
}

// Separates a uid that is no input device from a file that is there but can't be read, which
// reports noChannels. Playback on a WAV device and a sample rate of 0 are refused as well.
TEST_F(FileAudioBackendTest, RefusesWhatIsNotAnInputDevice) {
  writeFloatWav(folder.path / "mics.wav", ramp(1, 100), 48000);
  std::ofstream(folder.path / "broken.wav") << "nothing";
  FileAudioBackend backend(folder.path, {});
  struct Case {
    std::string uid;
    AudioDeviceError::Kind kind;
  };
  for (const Case& c : {Case{"unknown.wav", AudioDeviceError::Kind::noSuchDevice},
                        Case{"", AudioDeviceError::Kind::noSuchDevice},
                        Case{"../mics.wav", AudioDeviceError::Kind::noSuchDevice},
                        Case{FileAudioBackend::nullOutputUid, AudioDeviceError::Kind::noSuchDevice},
                        Case{"broken.wav", AudioDeviceError::Kind::noChannels}}) {
    try {
      backend.openCapture(c.uid, {});
      ADD_FAILURE() << c.uid << " opened";
    } catch (const AudioDeviceError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.uid;
    }
  }
  EXPECT_THROW(backend.openPlayback("mics.wav", 48000, {}), AudioDeviceError);
  EXPECT_THROW(backend.openPlayback(FileAudioBackend::nullOutputUid, 0, {}), AudioDeviceError);
}

TEST_F(FileAudioBackendTest, NullOutputsKeepWhatTheyAreGivenAndCanBeLost) {
  FileAudioBackend backend(folder.path, {.outputLatency = 0.03});
  std::atomic<int> lost{0};
  auto out = backend.openPlayback(FileAudioBackend::nullOutputUid, 48000, {[&] { ++lost; }});
  EXPECT_EQ(out->presentationLatency(), 0.03);
  const std::vector<float> a{0.1f, 0.2f}, b{0.3f};
  out->schedule(a, std::nullopt);
  out->schedule(b, 12.5);
  const auto played = backend.played(FileAudioBackend::nullOutputUid);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].samples, a);
  EXPECT_FALSE(played[0].startHost);
  EXPECT_EQ(played[1].samples, b);
  EXPECT_EQ(played[1].startHost, 12.5);

  backend.vanish(FileAudioBackend::nullOutputUid);
  ASSERT_TRUE(base::MainThread::runUntil([&] { return lost.load() == 1; }, std::chrono::seconds(10)));
  // Scheduling on a lost output is still a legal call that drops the block, and the history from
  // before the loss can still be read.
  out->schedule(a, std::nullopt);
  EXPECT_EQ(backend.played(FileAudioBackend::nullOutputUid).size(), 2u) << "a lost output keeps nothing more";
}

// One second at 1000 Hz is 1000 frames, while ten blocks of 400 make 4000. The bound of three
// blocks, 1200 frames, leaves room for whole blocks, the oldest reaching past the limit.
TEST_F(FileAudioBackendTest, NullOutputHistoryIsBounded) {
  FileAudioBackend backend(folder.path, {.keepPlayedSeconds = 1});
  auto out = backend.openPlayback(FileAudioBackend::nullOutputUid, 1000, {});
  const std::vector<float> block(400, 0.5f);
  for (int i = 0; i < 10; ++i) out->schedule(block, std::nullopt);
  EXPECT_LE(backend.played(FileAudioBackend::nullOutputUid).size(), 3u);
}

}  // namespace
}  // namespace corvel::platform
