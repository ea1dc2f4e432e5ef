// The recording road end to end: a real input (file-backed or the sound
// server) through the capture core into the session's audio files, read
// back by FFmpeg and by the file reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>

#include "src/capture/audio_file_reader.h"
#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/mic_recorders.h"
#include "src/capture/testing/capture_test_support.h"
#include "src/core/session/sidecars.h"
#include "src/core/timing/ltc_decoder.h"
#include "src/platform/audio/pulse_audio_backend.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "src/platform/audio/testing/pulse_server.h"
#include "build_paths.h"

namespace corvel::capture {
namespace {

using core::testing::TempFolder;
using platform::testing::StandardFixture;
using platform::testing::standardFixture;
using testing::probe;

// The studio's wiring for one recording: programme and per-microphone files
// and a timecode reader, as the application connects them.
struct Recording {
  std::filesystem::path folder;
  AudioInput input;
  AudioRecorder programme;
  std::mutex lock;
  std::unique_ptr<MicRecorders> mics;
  std::vector<core::Timecode> timecodes;
  std::optional<core::LTCDecoder> ltc;
  int interrupted = 0;

  explicit Recording(std::filesystem::path where)
      : folder(std::move(where)), programme(folder / "audio.m4a", AudioInput::canonicalFormat(), 96000) {
    input.setMixChannels(std::vector<int>{0, 1, 2, 3});
    input.setTimecodeChannel(StandardFixture::timecodeChannel);
    input.onBuffer = [this](const voxlet::AudioPCMBuffer& b) { programme.write(b); };
    input.onRawChannelAudio = [this](std::span<const std::span<const float>> blocks, double rate, double) {
      std::lock_guard guard(lock);
      if (!mics) {
        const std::vector<int> strips{0, 1, 2, 3};
        mics = std::make_unique<MicRecorders>(folder, strips, rate);
      }
      mics->write(blocks);
    };
    input.onTimecodeSamples = [this](std::span<const float> samples, double rate, std::optional<double>) {
      std::lock_guard guard(lock);
      if (!ltc) ltc.emplace(rate);
      for (const auto& frame : ltc->feed(samples)) timecodes.push_back(frame.timecode);
    };
    input.onInterrupted = [this] { ++interrupted; };
  }

  void close() {
    input.stop();
    programme.close();
    std::lock_guard guard(lock);
    if (mics) mics->close();
  }
};

// Where `part` lies in `whole`, by the best match of their envelopes.
std::ptrdiff_t bestOffset(const std::vector<float>& whole, const std::vector<float>& part) {
  std::ptrdiff_t best = 0;
  double bestScore = -1;
  for (std::ptrdiff_t shift = -200; shift <= 200; ++shift) {
    double score = 0;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + shift;
      if (j >= 0 && j < static_cast<std::ptrdiff_t>(whole.size())) score += static_cast<double>(whole[static_cast<std::size_t>(j)]) * part[i];
    }
    if (score > bestScore) {
      bestScore = score;
      best = shift;
    }
  }
  return best;
}

// Each microphone file holds its own channel: its envelope matches that
// channel's envelope better than any other channel's.
void expectMicFilesHoldTheirChannels(const std::filesystem::path& folder, const StandardFixture& fixture) {
  std::vector<std::vector<float>> reference;
  for (int c = 0; c < StandardFixture::speechChannels; ++c) {
    reference.push_back(core::Sidecars::envelope(fixture.samples[static_cast<std::size_t>(c)], StandardFixture::rate));
  }
  for (int strip = 0; strip < StandardFixture::speechChannels; ++strip) {
    const auto file = folder / MicRecorders::file(strip);
    const auto envelope = AudioFileReader::envelope(file);
    const auto shift = bestOffset(envelope, reference[static_cast<std::size_t>(strip)]);
    double own = 0, other = 0;
    for (int c = 0; c < StandardFixture::speechChannels; ++c) {
      double diff = 0;
      const auto& ref = reference[static_cast<std::size_t>(c)];
      for (std::size_t i = 0; i < ref.size(); ++i) {
        const auto j = static_cast<std::ptrdiff_t>(i) + shift;
        const float got = j >= 0 && j < static_cast<std::ptrdiff_t>(envelope.size()) ? envelope[static_cast<std::size_t>(j)] : 0.0f;
        diff += std::fabs(static_cast<double>(got - ref[i]));
      }
      if (c == strip) {
        own = diff;
      } else {
        other = other == 0 ? diff : std::min(other, diff);
      }
    }
    EXPECT_LT(own * 4, other) << "mic " << strip + 1;
  }
}

TEST(Recording, FromFileBackedDevicesIntoTheSessionFiles) {
  const auto& fixture = standardFixture();
  testing::FileDevices devices;
  std::filesystem::copy_file(fixture.wav, devices.folder.path / "studio.wav");
  TempFolder session;
  Recording recording(session.path);
  recording.input.start({0, "studio.wav", "studio"});
  ASSERT_TRUE(devices.backend->waitForPass("studio.wav", std::chrono::seconds(30)));
  recording.close();

  const double seconds = std::ceil(fixture.seconds() * 48000 / 4096) * 4096 / 48000;
  EXPECT_NEAR(recording.input.clock(), seconds, 1e-9);
  EXPECT_NEAR(AudioFileReader::duration(session.path / "audio.m4a"), seconds, 0.03);
  EXPECT_EQ(probe(session.path / "audio.m4a", "sample_rate"), "48000");
  EXPECT_EQ(probe(session.path / "mic-4.m4a", "sample_rate"), "48000");
  for (int strip = 0; strip < 4; ++strip) {
    EXPECT_NEAR(AudioFileReader::duration(session.path / MicRecorders::file(strip)), seconds, 0.03);
  }
  expectMicFilesHoldTheirChannels(session.path, fixture);
  std::lock_guard guard(recording.lock);
  ASSERT_GT(recording.timecodes.size(), 50u);
  EXPECT_EQ(recording.timecodes.front().hours, 10);
  EXPECT_EQ(recording.timecodes.front().minutes, 0);
  EXPECT_LE(recording.timecodes.front().seconds, 1);
}

TEST(Recording, AVanishingDeviceEndsInAnInterruptionAndReadableFiles) {
  const auto& fixture = standardFixture();
  testing::FileDevices devices({.speed = 8});
  std::filesystem::copy_file(fixture.wav, devices.folder.path / "studio.wav");
  TempFolder session;
  Recording recording(session.path);
  recording.input.start({0, "studio.wav", "studio"});
  ASSERT_TRUE(devices.backend->waitForDelivered("studio.wav", 48000 * 3, std::chrono::seconds(30)));
  devices.backend->vanish("studio.wav");
  ASSERT_TRUE(base::MainThread::runUntil([&] { return recording.interrupted == 1; }, std::chrono::seconds(10)));
  const double clock = recording.input.clock();
  recording.close();
  EXPECT_GE(clock, 3.0);
  EXPECT_NEAR(AudioFileReader::duration(session.path / "audio.m4a"), clock, 0.03);
  EXPECT_NEAR(AudioFileReader::duration(session.path / "mic-2.m4a"), clock, 0.03);
}

TEST(Recording, FromTheSoundServer) {
  const auto& fixture = standardFixture();
  platform::testing::PulseServer server;
  base::MainThread::markCurrentThreadAsMain();
  platform::AudioBackend::setCurrent(std::make_shared<platform::PulseAudioBackend>(server.address()));
  TempFolder session;
  {
    Recording recording(session.path);
    const auto device = AudioInput::defaultInputDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->uid, platform::testing::PulseServer::input);
    EXPECT_EQ(AudioInput::channelCount(*device), 5);
    recording.input.start(*device);
    server.play(fixture.wav);
    recording.close();
    EXPECT_GE(recording.input.clock(), fixture.seconds() - 0.5);
    EXPECT_GE(AudioFileReader::duration(session.path / "audio.m4a"), fixture.seconds() - 0.5);
    EXPECT_TRUE(recording.input.startHostSeconds());
    EXPECT_GE(recording.input.syncMap().anchors.size(), 2u);
    std::lock_guard guard(recording.lock);
    EXPECT_GT(recording.timecodes.size(), 50u);
  }
  expectMicFilesHoldTheirChannels(session.path, fixture);
  platform::AudioBackend::setCurrent(nullptr);
}

TEST(Recording, AKilledRecordingOnADiskThatKeepsUpLosesItsOpenFragmentAndAtMostASecondHeld) {
  // A busy machine stops the recording a while and then hands its input a
  // burst of the audio it missed. A kill in the middle of that burst may take
  // the fragment each file has open (a second) and what the writers hold
  // unwritten: on a disk that keeps up, a source that can wait (this file
  // device, faster than real time) is held back at a second, so the burst
  // waits in the device rather than in the writers. Nothing more of what the
  // input heard. The clock may count a buffer before the writers are handed
  // it, and the encoder holds back a few frames besides.
  constexpr double speed = 4, stall = 1.5, rate = 48000, frame = 1024 / rate, buffer = 4096 / rate;
  const double mostHeldAllowed = AudioRecorder::pacedSeconds + buffer;
  const double mayLose = mostHeldAllowed + buffer + 1 + 3 * frame;
  const auto& fixture = standardFixture();
  TempFolder devices, session;
  std::filesystem::copy_file(fixture.wav, devices.path / "studio.wav");
  const auto steadyNow = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const std::string probeProgram = std::string(CORVEL_BINARY_DIR) + "/src/capture/corvel_record_probe";
  const double startedAt = steadyNow();
  testing::ChildProcess child({probeProgram, "--devices", devices.path.string(), "--device", "studio.wav", "--out",
                               session.path.string(), "--speed", std::to_string(speed), "--mics", "4", "--timecode", "4"});
  double clock = 0, written = 0, held = 0, mostHeld = 0, printedAt = 0, stalledAt = -1;
  std::string line;
  // Stalled at 10 s for 1.5 s (6 s of the device missed), killed once the
  // burst has brought half of it.
  while (!(stalledAt >= 0 && clock >= stalledAt + 3) && child.readLine(line)) {
    std::sscanf(line.c_str(), "clock %lf written %lf held %lf at %lf", &clock, &written, &held, &printedAt);
    mostHeld = std::max(mostHeld, held);
    if (clock >= 10 && stalledAt < 0) {
      stalledAt = clock;
      child.stall(std::chrono::milliseconds(static_cast<int>(stall * 1000)));
    }
  }
  const int status = child.kill();
  const double killedAt = steadyNow();
  ASSERT_GE(stalledAt, 0) << "the probe stopped early: " << line;
  ASSERT_GE(clock, stalledAt + 3) << "the probe stopped early: " << line;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_LE(mostHeld, mostHeldAllowed + 1e-3) << "a writer held more than its bound";

  // At most what the device can have played by the kill.
  const double ceiling = speed * (killedAt - startedAt) + buffer;
  for (const char* name : {"audio.m4a", "mic-1.m4a", "mic-2.m4a", "mic-3.m4a", "mic-4.m4a"}) {
    const auto duration = std::atof(probe(session.path / name, "duration", true).c_str());
    EXPECT_GE(duration, clock - mayLose) << name << ": the input had heard " << clock << " s";
    EXPECT_LE(duration, ceiling) << name;
    EXPECT_GT(AudioFileReader::monoSamples(session.path / name, 0, 100).samples.size(),
              static_cast<std::size_t>((clock - mayLose) * rate))
        << name;
  }
}

}  // namespace
}  // namespace corvel::capture
