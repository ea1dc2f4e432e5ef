// The live road end to end: the video capture over the file-backed device
// pushes each frame through the relay into the hub, and a camera tile shows
// its person's region of the multiview.
#include <chrono>

#include <QImage>
#include <gtest/gtest.h>

#include "src/app/ui/views/frame_hub.h"
#include "src/app/ui/views/tile_view.h"
#include "src/base/main_thread.h"
#include "src/capture/testing/video_test_support.h"

namespace corvel::ui {
namespace {

TEST(CaptureToTileTest, CapturedFramesReachTheTileOfTheirCamera) {
  base::MainThread::markCurrentThreadAsMain();
  capture::testing::VideoDevices devices;
  FrameHub hub;
  FrameRelay relay(hub);
  relay.setEnabled(true);
  // Camera 1 of the 2 x 2 multiview, in a tile of its own shape.
  TileView tile({&hub, {0.5, 0, 0.5, 0.5}, 0.5, false, 0, false});
  tile.resize(160, 90);
  capture::VideoCapture capture;
  capture.onFrame = [&](const platform::VideoFrame& frame, double host) { relay.push(frame, host); };
  capture.start(devices.device());
  ASSERT_TRUE(base::MainThread::runUntil([&] { return tile.hasFrame(); }, std::chrono::seconds(30)));
  capture.stop();
  base::MainThread::runPending();
  EXPECT_NEAR(hub.aspect(), 16.0 / 9.0, 1e-6);
  EXPECT_EQ(tile.shownRegion(), (core::VideoRegion{0.5, 0, 0.5, 0.5}));
  const QColor centre = tile.grab().toImage().pixelColor(80, 45);
  const auto& green = platform::testing::MultiviewFixture::colours[1];
  // The camera's own colour, or white while it flashes.
  const bool own = std::abs(centre.red() - green[0]) < 24 && std::abs(centre.green() - green[1]) < 24 &&
                   std::abs(centre.blue() - green[2]) < 24;
  const bool flash = std::min({centre.red(), centre.green(), centre.blue()}) > 200;
  EXPECT_TRUE(own || flash) << centre.name().toStdString();
}

}  // namespace
}  // namespace corvel::ui
