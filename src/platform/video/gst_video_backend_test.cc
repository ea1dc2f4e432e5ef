/*
 * Checks the capture layer at three depths: plain functions on caps text and sound device places,
 * pipelines fed by GStreamer's test sources, and a real V4L2 camera where there is one. In the
 * pipeline tests the handlers run on the pipeline's threads and write to variables under a mutex,
 * while the test thread waits on a condition variable with a time limit. Those variables are
 * declared before the stream, so they outlive it even when a failed assertion returns early. The
 * mutex is released before stop(), since a handler still running may need it to finish.
 */
#include "src/platform/video/gst_video_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <utility>

#include "src/platform/audio/audio_backend.h"

namespace corvel::platform {
namespace {

// Gathers what the handlers deliver. The handlers hold a pointer to this object, so it must stay
// in place and outlive the stream they are given to.
struct Collected {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<double> frameHosts;
  std::vector<int> droppedBefore;  // frames the layer let go just before each frame
  int dropped = 0;
  std::vector<std::array<int, 4>> firstPixels;  // B, G, R, A of each frame's first pixel
  std::vector<double> audioHosts;
  int width = 0, height = 0;

  VideoCaptureHandlers handlers() {
    VideoCaptureHandlers h;
    h.onFrame = [this](const VideoFrame& f, double host) {
      std::lock_guard guard(lock);
      frameHosts.push_back(host);
      // Takes the count gathered since the previous frame and sets it back to zero, so
      // droppedBefore[i] belongs to the gap just before frameHosts[i] and the two vectors stay the
      // same length.
      droppedBefore.push_back(std::exchange(dropped, 0));
      const auto* p = f.pixel(0, 0);
      firstPixels.push_back({p[0], p[1], p[2], p[3]});
      width = f.width;
      height = f.height;
      changed.notify_all();
    };
    h.onDropped = [this](int count) {
      std::lock_guard guard(lock);
      dropped += count;
    };
    h.onAudio = [this](const VideoAudioBlock& b) {
      std::lock_guard guard(lock);
      audioHosts.push_back(b.hostTime);
      changed.notify_all();
    };
    return h;
  }
  // False when 30 seconds pass first. Frames and blocks that came before the call count too,
  // because the totals are tested under the lock before any waiting.
  bool waitFor(std::size_t frames, std::size_t blocks) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30),
                            [&] { return frameHosts.size() >= frames && audioHosts.size() >= blocks; });
  }
};

TEST(GstVideoBackend, FormatsComeFromTheDeviceCaps) {
  const auto formats = videoFormatsFromCaps(
      "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, framerate=(fraction){ 60/1, 30/1 }; "
      "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)30000/1001; "
      "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)[ 5/1, 30/1 ]; "
      "video/x-raw, format=(string)YUY2, width=(int)[ 1, 640 ], height=(int)480, framerate=(fraction)30/1; "
      "video/x-h264, width=(int)1920, height=(int)1080, framerate=(fraction)30/1");
  // Five structures give two formats: YUY2 and NV12 at 1920x1080 merge into one raw entry, the
  // JPEG one stands alone, and the 640-wide range and the H.264 structure give nothing.
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].width, 1920);
  EXPECT_EQ(formats[0].encoding, "raw");
  ASSERT_EQ(formats[0].frameRateRanges.size(), 3u);
  EXPECT_EQ(formats[0].frameRateRanges[0], (FrameRateRange{60, 60, {1, 60}}));
  // The shortest frame duration is the rate turned over and kept as an exact fraction: 30000/1001
  // frames a second gives 1001/30000 s.
  EXPECT_EQ(formats[0].frameRateRanges[2].minFrameDuration, (FrameDuration{1001, 30000}));
  EXPECT_EQ(formats[1].encoding, "jpeg");
  EXPECT_EQ(formats[1].frameRateRanges, (std::vector<FrameRateRange>{{5, 30, {1, 30}}}));
  EXPECT_TRUE(videoFormatsFromCaps("").empty());
  EXPECT_TRUE(videoFormatsFromCaps("not caps at all").empty());
}

TEST(GstVideoBackend, TheSoundOfADeviceSitsOnItsHardwareOrCarriesItsExactName) {
  const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  const std::vector<SoundDeviceCandidate> sounds = {
      {"/devices/pci0000:00/0000:00:1f.3/sound/card0", "Built-in Audio"},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-3/sound/card2", "Cam Link 4K"},
      {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.3/sound/card1", "USB Capture HDMI"},
  };
  EXPECT_EQ(soundDeviceFor(usb, "Cam Link 4K", sounds), 2u);  // the same hardware wins over the name
  EXPECT_EQ(soundDeviceFor("", "Cam Link 4K", sounds), 1u);
  EXPECT_EQ(soundDeviceFor("", "cam link 4k", sounds), std::nullopt);  // the name must match exactly
  // The name matches nothing here, so the place alone must find card2 below port 1-3.
  EXPECT_EQ(soundDeviceFor("/devices/pci0000:00/0000:00:14.0/usb1/1-3", "Other", sounds), 1u);
  // The path ending in "1-" is a prefix of the text of both USB places but not a whole directory
  // of either, so a bare string prefix test would wrongly match here.
  EXPECT_EQ(soundDeviceFor("/devices/pci0000:00/0000:00:14.0/usb1/1-", "Other", sounds), std::nullopt);
  EXPECT_EQ(soundDeviceFor(usb, "Any", {}), std::nullopt);
}

TEST(GstVideoBackend, DeliversBgraFramesAndSoundStampedWithHostTime) {
  Collected got;
  const double before = hostTimeNow();
  auto stream = openGstCapture("videotestsrc is-live=true pattern=white", std::string("audiotestsrc is-live=true"),
                               VideoFormat{320, 240, {}, "raw"}, FrameDuration{1, 30}, got.handlers());
  EXPECT_TRUE(stream->hasAudio());
  ASSERT_TRUE(got.waitFor(10, 3));
  stream->stop();
  const double after = hostTimeNow();
  std::lock_guard guard(got.lock);
  EXPECT_EQ(got.width, 320);
  EXPECT_EQ(got.height, 240);
  EXPECT_EQ(got.firstPixels[0], (std::array<int, 4>{255, 255, 255, 255}));
  // The spacing check allows for lost frames: with two dropped before frame i, the gap must be (1
  // + 2) / 30 = 0.1 s, give or take 5 ms.
  for (std::size_t i = 0; i < got.frameHosts.size(); ++i) {
    EXPECT_GE(got.frameHosts[i], before - 0.5);
    EXPECT_LE(got.frameHosts[i], after);
    if (i > 0) {
      // A loaded machine may let frames go; they are reported, and the times keep the source's spacing.
      EXPECT_NEAR(got.frameHosts[i] - got.frameHosts[i - 1], (1 + got.droppedBefore[i]) / 30.0, 0.005);
    }
  }
  for (double h : got.audioHosts) {
    EXPECT_GE(h, before - 0.5);
    EXPECT_LE(h, after);
  }
}

TEST(GstVideoBackend, ASourceThatCannotDeliverFailsToStart) {
  struct Case {
    std::string source;
    std::optional<VideoFormat> format;
  };
  // Three ways to fail: an element that does not exist, a source that ends before its first
  // buffer, and a raw source asked for JPEG. All must throw from openGstCapture itself, with a
  // message, and not be left to a handler, as none is set.
  for (const Case& c : {Case{"no_such_element_here", {}}, Case{"videotestsrc num-buffers=0", {}},
                        Case{"videotestsrc is-live=true", VideoFormat{320, 240, {}, "jpeg"}}}) {
    try {
      openGstCapture(c.source, std::nullopt, c.format, std::nullopt, {});
      ADD_FAILURE() << c.source << " started";
    } catch (const VideoDeviceError& e) {
      EXPECT_EQ(e.kind(), VideoDeviceError::Kind::startFailed) << c.source;
      EXPECT_NE(std::string(e.what()), "") << c.source;
    }
  }
}

// Frames the device makes while the one before is still in hand are let go,
// and every one of them is reported before the next frame delivered.
TEST(GstVideoBackend, FramesLetGoWhileTheOneBeforeIsInHandAreCounted) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<double> frameHosts;
  double latestSound = 0;
  int dropped = 0;
  bool release = false;
  VideoCaptureHandlers handlers;
  // Waiting on the condition variable gives up the mutex while the video thread stays blocked, so
  // onAudio can still record its times. Once release is true it stays so, and later frames pass
  // straight through.
  handlers.onFrame = [&](const VideoFrame&, double host) {
    std::unique_lock guard(lock);
    frameHosts.push_back(host);
    changed.notify_all();
    // The first frame is held until half a second of sound has come after it.
    changed.wait(guard, [&] { return release; });
  };
  handlers.onDropped = [&](int count) {
    std::lock_guard guard(lock);
    dropped += count;
  };
  handlers.onAudio = [&](const VideoAudioBlock& block) {
    std::lock_guard guard(lock);
    latestSound = block.hostTime;
    changed.notify_all();
  };
  auto stream = openGstCapture("videotestsrc is-live=true", std::string("audiotestsrc is-live=true"),
                               VideoFormat{160, 120, {}, "raw"}, FrameDuration{1, 30}, std::move(handlers));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] {
      // Sound and frame times share the host clock, so this says how much time has passed at the
      // source, whatever the load on the machine.
      return !frameHosts.empty() && latestSound > frameHosts.front() + 0.5;
    }));
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return frameHosts.size() >= 10; }));
  }
  stream->stop();
  std::lock_guard guard(lock);
  // Half a second at 30 frames a second is about 15 frames, so 5 is a loose lower bound that
  // leaves room for frames buffered while the first was held.
  EXPECT_GE(dropped, 5);
  // Delivered and reported frames together are every frame the source made.
  const auto made = std::lround((frameHosts.back() - frameHosts.front()) * 30) + 1;
  // For example, first and last frames 0.8 s apart mean 24 + 1 = 25 frames made, so 10 delivered
  // must go with 15 reported.
  EXPECT_EQ(static_cast<long>(frameHosts.size()) + dropped, made);
}

// A device that goes away mid-capture ends its source as this one does after
// its last buffer: the loss is reported once, and stop() still returns.
TEST(GstVideoBackend, ASourceThatEndsWhileCapturingIsReportedOnce) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> reports;
  int frames = 0;
  VideoCaptureHandlers handlers;
  handlers.onFrame = [&](const VideoFrame&, double) {
    std::lock_guard guard(lock);
    ++frames;
  };
  handlers.onStoppedByItself = [&](const std::string& why) {
    std::lock_guard guard(lock);
    reports.push_back(why);
    changed.notify_all();
  };
  // 15 buffers at 30 frames a second end the source after about half a second, well after the
  // start has succeeded.
  auto stream = openGstCapture("videotestsrc is-live=true num-buffers=15", std::nullopt, VideoFormat{160, 120, {}, "raw"},
                               FrameDuration{1, 30}, std::move(handlers));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return !reports.empty(); }));
  }
  stream->stop();
  std::lock_guard guard(lock);
  // Counted only after stop(), so a second report caused by stopping would show up here.
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].empty());
  // Frames the sink had no room for are dropped, never more than the source made.
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 15);
}

TEST(GstVideoBackend, RealV4l2DeviceDeliversFrames) {
  bool node = false;
  // With the error code the directory walk does not throw: a /dev that cannot be read just leaves
  // node false, and the test is skipped.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("video", 0) == 0) node = true;
  }
  if (!node) GTEST_SKIP() << "needs a V4L2 camera: no V4L2 video device (/dev/video*) on this machine";
  GstVideoBackend backend;
  const auto devices = backend.devices();
  if (devices.empty()) {
    GTEST_SKIP() << "needs a V4L2 camera: /dev/video* exists but GStreamer lists no V4L2 capture device";
  }
  Collected got;
  VideoCaptureConfig config;
  // Asks for the first listed format; a device that lists none is opened without a format.
  if (!devices[0].formats.empty()) config.format = 0;
  auto stream = backend.openCapture(devices[0].uid, config, got.handlers());
  // Declared after the stream, so if the assertion below returns early the mutex is unlocked
  // before the stream is destroyed.
  std::unique_lock guard(got.lock);
  ASSERT_TRUE(got.changed.wait_for(guard, std::chrono::seconds(10), [&] { return got.frameHosts.size() >= 5; }));
  guard.unlock();
  stream->stop();
  EXPECT_GT(got.width, 0);
}

}  // namespace
}  // namespace corvel::platform
