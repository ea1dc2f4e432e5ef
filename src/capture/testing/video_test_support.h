// Test support for the video tests: the standard multiview as the process's
// video device, and one recording of it into a session folder (the picture
// as `video.mov`, its sound as `audio.m4a` with the sync map a recording
// keeps), as the application wires them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/video_capture.h"
#include "src/core/testing/temp_folder.h"
#include "src/core/timing/sync_map_builder.h"
#include "src/platform/video/file_video_backend.h"
#include "src/platform/video/testing/video_fixtures.h"

namespace corvel::capture::testing {

inline constexpr const char* kMultiview = "multiview.mov";

// The multiview fixture (and its silent twin) as the process's video devices
// while the object lives.
class VideoDevices {
 public:
  explicit VideoDevices(platform::FileVideoOptions options = {.speed = 4, .atEnd = platform::FileVideoOptions::AtEnd::hold}) {
    const auto& f = platform::testing::multiviewFixture();
    std::filesystem::copy_file(f.movie, folder.path / kMultiview);
    std::filesystem::copy_file(f.silent, folder.path / "silent.mov");
    backend = std::make_shared<platform::FileVideoBackend>(folder.path, options);
    platform::VideoBackend::setCurrent(backend);
  }
  ~VideoDevices() { platform::VideoBackend::setCurrent(nullptr); }

  VideoDevice device(const std::string& uid = kMultiview) const {
    for (const auto& d : backend->devices()) {
      if (d.uid == uid) return d;
    }
    ADD_FAILURE() << "no device " << uid;
    return {};
  }
  // Waits until the whole file was delivered and the capture queue has drained.
  bool waitForWholeFile(const std::string& uid = kMultiview) const {
    return backend->waitForFrames(uid, 300, std::chrono::seconds(60));
  }

  core::testing::TempFolder folder;
  std::shared_ptr<platform::FileVideoBackend> backend;
};

// The multiview recorded into `folder` as a session records it: the reference
// audio becomes the programme with its sync map.
struct MultiviewSession {
  core::SyncMap map;
  std::optional<double> firstFrameHost;
};

inline MultiviewSession recordMultiview(const VideoDevices& devices, const std::filesystem::path& folder,
                                        const VideoCapture::RecordingMode& mode) {
  std::mutex lock;
  core::SyncMapBuilder builder;
  double written = 0;
  auto recorder = std::make_unique<AudioRecorder>(folder / "audio.m4a", AudioInput::canonicalFormat(), 96000);
  VideoCapture capture;
  capture.onReferenceAudio = [&](std::span<const float> samples, double rate, double host) {
    std::lock_guard guard(lock);
    builder.note(written / rate, host, static_cast<double>(samples.size()) / rate);
    written += static_cast<double>(samples.size());
    recorder->write(std::vector<float>(samples.begin(), samples.end()));
  };
  // Recording first: the movie then starts with the file's first frame.
  capture.startRecording(folder / "video.mov", mode);
  capture.start(devices.device());
  EXPECT_TRUE(devices.waitForWholeFile());
  MultiviewSession session;
  session.firstFrameHost = capture.stopRecording();
  capture.stop();
  recorder->close();
  session.map = builder.map;
  return session;
}

}  // namespace corvel::capture::testing
