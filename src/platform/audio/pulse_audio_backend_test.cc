#include "src/platform/audio/pulse_audio_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include <pulse/def.h>

#include "src/base/main_thread.h"
#include "src/platform/audio/testing/audio_fixtures.h"
#include "src/platform/audio/testing/pulse_server.h"

namespace corvel::platform {
namespace {

using testing::PulseServer;

TEST(PulseBuiltInSpeaker, IsAnInternalSinkWhoseActivePortIsASpeaker) {
  struct Case {
    const char* bus;
    std::optional<int> port;
    bool speaker;
  };
  for (const Case& c : {Case{"pci", PA_DEVICE_PORT_TYPE_SPEAKER, true}, Case{"platform", PA_DEVICE_PORT_TYPE_SPEAKER, true},
                        Case{"pci", std::nullopt, true}, Case{"pci", PA_DEVICE_PORT_TYPE_HEADPHONES, false},
                        Case{"pci", PA_DEVICE_PORT_TYPE_HDMI, false}, Case{"usb", PA_DEVICE_PORT_TYPE_SPEAKER, false},
                        Case{"bluetooth", PA_DEVICE_PORT_TYPE_SPEAKER, false}, Case{"", std::nullopt, false}}) {
    EXPECT_EQ(PulseAudioBackend::isBuiltInSpeaker(c.bus, c.port), c.speaker) << c.bus;
  }
}

TEST(PulseNoServer, ListsNothingAndRefusesToOpen) {
  PulseAudioBackend backend("unix:/nonexistent/corvel/native");
  EXPECT_TRUE(backend.devices().empty());
  EXPECT_FALSE(backend.defaultInputUid());
  try {
    backend.openCapture("mics", {});
    FAIL() << "opened without a server";
  } catch (const AudioDeviceError& e) {
    EXPECT_EQ(e.kind(), AudioDeviceError::Kind::noServer);
  }
}

class PulseAudioBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { base::MainThread::markCurrentThreadAsMain(); }
  PulseServer server;
  PulseAudioBackend backend{server.address()};
};

TEST_F(PulseAudioBackendTest, ListsSourcesAsInputsAndSinksAsOutputsLeavingMonitorsOut) {
  const auto devices = backend.devices();
  auto find = [&](const std::string& uid) {
    return std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == uid; });
  };
  ASSERT_NE(find(PulseServer::input), devices.end());
  EXPECT_EQ(find(PulseServer::input)->inputChannels, 5);
  EXPECT_EQ(find(PulseServer::input)->name, "Mics");
  EXPECT_EQ(find(PulseServer::input)->sampleRate, 48000);
  ASSERT_NE(find(PulseServer::phones), devices.end());
  EXPECT_EQ(find(PulseServer::phones)->outputChannels, 2);
  EXPECT_FALSE(find(PulseServer::phones)->isBuiltInSpeaker);
  EXPECT_EQ(find("studio.monitor"), devices.end());
  EXPECT_NE(find(PulseServer::input)->id, find(PulseServer::phones)->id);
}

TEST_F(PulseAudioBackendTest, RefusesUnknownDevicesAndMonitors) {
  for (const char* uid : {"nothing", "studio.monitor"}) {
    try {
      backend.openCapture(uid, {});
      ADD_FAILURE() << uid << " opened";
    } catch (const AudioDeviceError& e) {
      EXPECT_EQ(e.kind(), AudioDeviceError::Kind::noSuchDevice) << uid;
      EXPECT_EQ(e.status(), AudioDeviceError::kNoEntity);
    }
  }
  EXPECT_THROW(backend.openPlayback("nothing", 48000, {}), AudioDeviceError);
  EXPECT_THROW(backend.openPlayback(PulseServer::phones, 0, {}), AudioDeviceError);
}

TEST_F(PulseAudioBackendTest, CapturesWhatIsPlayedSampleForSampleWithHostTimes) {
  const auto& fixture = testing::standardFixture();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::vector<float>> captured(5);
  std::vector<std::pair<double, double>> stamps;  // host time, arrival
  CaptureHandlers handlers;
  handlers.onBuffer = [&](const CaptureBuffer& b) {
    std::lock_guard lock(mutex);
    ASSERT_EQ(b.frames, CaptureStream::kFramesPerBuffer);
    ASSERT_EQ(b.channels.size(), 5u);
    for (std::size_t c = 0; c < 5; ++c) captured[c].insert(captured[c].end(), b.channels[c], b.channels[c] + b.frames);
    ASSERT_TRUE(b.hostTime);
    stamps.emplace_back(*b.hostTime, hostTimeNow());
    arrived.notify_all();
  };
  const auto nonZero = [](const std::vector<float>& v) {
    return std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin();
  };
  // The capture starts before the playback (or, into an idle sink, a moment
  // after it), so the streams are aligned on the last speaker's first sound.
  const auto& last = fixture.samples[3];
  const auto shiftOf = [&](const std::vector<float>& v) { return nonZero(v) - nonZero(last); };
  auto stream = backend.openCapture(PulseServer::input, handlers);
  EXPECT_EQ(stream->channelCount(), 5);
  server.play(fixture.wav);
  {
    // The last buffers still travel when paplay returns, for as long as the
    // machine's load holds them: the capture ends once it holds the whole
    // fixture, or at the deadline, after which the check below says what is
    // missing.
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] {
      const auto& got = captured[3];
      return nonZero(got) < static_cast<std::ptrdiff_t>(got.size()) &&
             static_cast<std::ptrdiff_t>(got.size()) >= static_cast<std::ptrdiff_t>(last.size()) + shiftOf(got);
    });
  }
  stream->stop();

  std::lock_guard lock(mutex);
  const auto shift = shiftOf(captured[3]);  // captured index of fixture frame 0
  const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, -shift);
  ASSERT_LT(from, 48000);
  ASSERT_GE(static_cast<std::ptrdiff_t>(captured[3].size()), static_cast<std::ptrdiff_t>(last.size()) + shift);
  for (std::size_t c = 0; c < 5; ++c) {
    EXPECT_TRUE(std::equal(fixture.samples[c].begin() + from, fixture.samples[c].end(), captured[c].begin() + from + shift))
        << "channel " << c;
  }
  // Buffers are stamped one buffer apart, whenever they happen to arrive; a
  // loaded machine may delay reports, so the typical step, not every step,
  // must be exact.
  ASSERT_GE(stamps.size(), 10u);
  std::vector<double> steps;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    steps.push_back(stamps[i].first - stamps[i - 1].first);
    EXPECT_LE(stamps[i].first, stamps[i].second) << "a buffer cannot have been captured after it arrived";
    EXPECT_GT(stamps[i].first, stamps[i].second - 1.0) << "nor a second before";
  }
  std::sort(steps.begin(), steps.end());
  EXPECT_NEAR(steps[steps.size() / 2], 4096 / 48000.0, 0.001);
  const auto even = std::count_if(steps.begin(), steps.end(), [](double s) { return std::fabs(s - 4096 / 48000.0) < 0.003; });
  EXPECT_GE(even * 2, static_cast<long>(steps.size()));
}

// A consumer that cannot keep up (a writer on a slow disk, a busy machine)
// never holds the sound server's callback: Stop answers at once, and the
// stream keeps its clock, the lost stretch given as counted silence.
TEST_F(PulseAudioBackendTest, AConsumerThatFallsBehindNeverHoldsTheServerOrStop) {
  using Clock = std::chrono::steady_clock;
  struct Seen {
    std::mutex lock;
    std::int64_t frames = 0;
    std::optional<Clock::time_point> first;
    std::optional<double> lastHost;
  };
  auto seen = std::make_shared<Seen>();
  auto slow = std::make_shared<std::atomic<bool>>(true);
  CaptureHandlers handlers;
  handlers.onBuffer = [seen, slow](const CaptureBuffer& b) {
    {
      std::lock_guard lock(seen->lock);
      if (!seen->first) seen->first = Clock::now();
      seen->lastHost = b.hostTime;
      seen->frames += b.frames;
    }
    // Each 85 ms buffer takes 200 ms: well behind the device.
    if (slow->load()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  auto stream = backend.openCapture(PulseServer::input, handlers);
  auto started = [&] {
    std::lock_guard lock(seen->lock);
    return seen->first;
  };
  const auto waitStart = Clock::now();
  while (!started() && Clock::now() - waitStart < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started()) << "no audio came";
  // Ten seconds at that pace is more than the stream can hold for it.
  std::this_thread::sleep_until(*started() + std::chrono::seconds(10));
  // Once the consumer is quick again, what it was given and what it catches
  // up with covers the whole time the stream ran.
  slow->store(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  {
    std::lock_guard lock(seen->lock);
    const double ran = std::chrono::duration<double>(Clock::now() - *seen->first).count();
    const double delivered = static_cast<double>(seen->frames) / 48000;
    EXPECT_GT(stream->droppedFrames(), 48000) << "a consumer this slow loses audio, and it is counted";
    // Everything lost came as silence in its place: the stream's clock kept
    // pace with the wall clock, and the buffers' host times stayed true.
    EXPECT_GT(delivered, ran - 0.3) << "delivered " << delivered << " s in " << ran << " s";
    EXPECT_LT(delivered, ran + 0.2) << "delivered " << delivered << " s in " << ran << " s";
    ASSERT_TRUE(seen->lastHost);
    EXPECT_NEAR(hostTimeNow() - *seen->lastHost, 0.1, 0.25) << "the last buffer's host time is off";
  }
  // Stop, asked while the consumer is slow again, waits at most for the one
  // buffer it is in.
  slow->store(true);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto stopAsked = Clock::now();
  auto stopping = std::async(std::launch::async, [&] { stream->stop(); });
  const bool answered = stopping.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAsked).count();
  slow->store(false);
  stopping.get();
  EXPECT_TRUE(answered) << "stop() did not answer within 3 s while the consumer was behind";
  EXPECT_LT(stopSeconds, 0.35);
}

TEST_F(PulseAudioBackendTest, AnInputThatGoesAwayStopsItsStreamAndChangesTheList) {
  std::atomic<int> lost{0};
  std::mutex mutex;
  std::condition_variable arrived;
  int buffers = 0;
  int changes = 0;
  auto watch = backend.watchDevices([&] { ++changes; });
  CaptureHandlers handlers;
  handlers.onBuffer = [&](const CaptureBuffer&) {
    std::lock_guard lock(mutex);
    ++buffers;
    arrived.notify_all();
  };
  handlers.onStoppedByItself = [&] { ++lost; };
  auto stream = backend.openCapture(PulseServer::input, handlers);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return buffers > 0; }));
  }
  server.removeInput();
  ASSERT_TRUE(base::MainThread::runUntil([&] { return lost.load() == 1 && changes >= 1; }, std::chrono::seconds(10)));
  const auto devices = backend.devices();
  EXPECT_TRUE(std::none_of(devices.begin(), devices.end(), [](const auto& d) { return d.uid == PulseServer::input; }));
  stream->stop();

  const int before = changes;
  server.addInput();
  ASSERT_TRUE(base::MainThread::runUntil([&] { return changes > before; }, std::chrono::seconds(10)));
  EXPECT_EQ(lost.load(), 1);
}

TEST_F(PulseAudioBackendTest, PlaysScheduledBlocksAndStopsWhenTheOutputGoesAway) {
  std::atomic<int> lost{0};
  auto out = backend.openPlayback(PulseServer::phones, 48000, {[&] { ++lost; }});
  EXPECT_EQ(out->sampleRate(), 48000);
  EXPECT_GT(out->presentationLatency(), 0);
  const std::vector<float> tone(4800, 0.25f);
  out->schedule(tone, std::nullopt);
  out->schedule(tone, hostTimeNow() + 0.2);
  const auto modules = server.pactl("list short modules");
  std::string phonesModule;
  std::istringstream lines(modules);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("sink_name=phones") != std::string::npos) phonesModule = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(phonesModule.empty());
  server.pactl("unload-module " + phonesModule);
  ASSERT_TRUE(base::MainThread::runUntil([&] { return lost.load() == 1; }, std::chrono::seconds(10)));
  out->stop();
}

}  // namespace
}  // namespace corvel::platform
