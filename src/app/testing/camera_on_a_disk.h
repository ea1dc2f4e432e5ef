// Test support: a model recording the multiview camera beside the sound,
// with its sessions on the test's own disk (SmallDisk, which the test may
// fill, slow or take away), both devices at their own pace.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "src/app/testing/app_test_support.h"
#include "src/capture/testing/small_disk.h"
#include "src/capture/testing/video_test_support.h"

namespace corvel::app::testing {

struct CameraOnADisk {
  // `sessions`: the folder on the disk the sessions go to.
  // `camera`: off records the sound alone, the same way. `speed`: how many
  // times faster than real time both devices deliver; `soundSpeed`, when
  // given, the sound device's alone: past the picture's, a source that waits
  // for its writers rather than live capture.
  explicit CameraOnADisk(const std::string& sessions, bool camera = true, double speed = 1, double soundSpeed = 0)
      : video({.speed = speed, .atEnd = platform::FileVideoOptions::AtEnd::loop}),
        h({.speed = soundSpeed > 0 ? soundSpeed : speed, .atEnd = platform::FileAudioOptions::AtEnd::loop}),
        camera(camera) {
    std::filesystem::create_directories(capture::testing::SmallDisk::root() / sessions);
    std::filesystem::create_symlink(capture::testing::SmallDisk::root() / sessions, h.root());
    h.engine->script = scriptedWords(60, 0.5, 24000);
    if (camera) {
      h.settings.set("videoDevice", capture::testing::kMultiview);
    } else {
      // No video input at all.
      for (const auto& f : std::filesystem::directory_iterator(video.folder.path)) std::filesystem::remove(f.path());
    }
  }
  // Launches the model with the camera running (when it records one) and
  // three strips, and starts recording.
  AppModel& start() {
    auto& m = h.launch();
    if (camera) {
      EXPECT_TRUE(waitFor([&] { return m.videoActive().get(); }, 20)) << "the camera never started";
    }
    EXPECT_TRUE(waitFor([&] { return m.selectedDeviceID().get().has_value(); }, 20)) << "no sound input";
    h.setUpStrips();
    EXPECT_TRUE(h.startAndWait());
    return m;
  }
  capture::testing::VideoDevices video;
  AppHarness h;
  bool camera;
};

// Slows the test's disk so that reading the largest file of `folder` once
// takes about five seconds: the read-back, which reads each file whole, is
// held open for at least that long, past the wait Quit gives it before it
// asks (and the writing, which reads each file as it rewrites it, longer).
inline void slowReadsOf(const std::filesystem::path& folder) {
  std::uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
  }
  ASSERT_TRUE(capture::testing::SmallDisk::slowReads(static_cast<long>(std::max<std::uintmax_t>(largest / 5, 1024))));
}

}  // namespace corvel::app::testing
