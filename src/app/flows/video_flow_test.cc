/*
 * Drives VideoFlow through a MultiviewRig, whose test model holds the settings, strips, phase and
 * session the flow works on and counts the saves and seeks it asks for. Each test builds its own
 * rig, puts settings in place and usually calls setUpVideo, which picks the device and starts the
 * capture. Frames, the delayed trim save and the end of a movie come from other queues, so those
 * tests pump the main thread until the result shows or a time has passed. Checks without a pump
 * rely on the call having finished its work before it returns.
 */
#include "src/app/flows/video_flow.h"

#include <gtest/gtest.h>

#include "src/app/flows/testing/multiview_rig.h"
#include "src/platform/video/video_file_reader.h"

namespace corvel::app {
namespace {

using testing::FlowTestModel;
using testing::MultiviewRig;
using testing::multiviewCamera;
// Serves both as the device id stored under `deviceKey` and as the tail of that camera's trim key,
// "videoTrim." plus the id.
constexpr const char* kMultiview = capture::testing::kMultiview;

TEST(VideoFlow, ChoosesTheSavedDeviceElseTheFirstExternalOneAndStartsIt) {
  {
    // With no device saved, the choice falls on the front of the list and is written back to the
    // settings, so the next launch finds it there.
    MultiviewRig rig;
    rig.video->setUpVideo();
    EXPECT_EQ(rig.video->videoDevices()->size(), 2u);
    EXPECT_EQ(rig.video->selectedVideoDeviceID().get(), rig.video->videoDevices()->front().id);
    EXPECT_EQ(rig.model.settings.getString(VideoFlow::deviceKey), rig.video->videoDevices()->front().id);
    EXPECT_TRUE(rig.video->videoActive().get());
  }
  MultiviewRig rig;
  rig.model.settings.set(VideoFlow::deviceKey, "silent.mov");
  // The trim is stored per device id, so selecting "silent.mov" has to bring 0.025 into
  // `storedVideoTrim`.
  rig.model.settings.set("videoTrim.silent.mov", 0.025);
  rig.video->setUpVideo();
  EXPECT_EQ(rig.video->selectedVideoDeviceID().get(), "silent.mov");
  EXPECT_EQ(rig.video->storedVideoTrim().get(), 0.025);
  EXPECT_TRUE(rig.video->videoActive().get());
  // A second launch only looks at the devices again.
  rig.video->setUpVideo();
  EXPECT_EQ(rig.video->selectedVideoDeviceID().get(), "silent.mov");
  EXPECT_TRUE(rig.video->videoActive().get());
}

TEST(VideoFlow, ASelectionChangeFollowsTheCamerasTrimAndNoneStopsTheCapture) {
  MultiviewRig rig;
  rig.model.settings.set(VideoFlow::deviceKey, kMultiview);
  // "none" stands in for the device id when no device is selected, giving that state a stored trim
  // of its own.
  rig.model.settings.set("videoTrim.none", -0.01);
  rig.video->setUpVideo();
  rig.video->setVideoTrim(0.04);
  EXPECT_EQ(rig.model.settings.getDouble(std::string("videoTrim.") + kMultiview), 0.04);
  rig.video->setSelectedVideoDeviceID("silent.mov");
  // No trim was ever stored for this device, so it reads 0 instead of inheriting the 0.04 of the
  // camera selected before it.
  EXPECT_EQ(rig.video->storedVideoTrim().get(), 0);
  EXPECT_EQ(rig.model.settings.getString(VideoFlow::deviceKey), "silent.mov");
  rig.video->setSelectedVideoDeviceID(kMultiview);
  EXPECT_EQ(rig.video->storedVideoTrim().get(), 0.04);

  rig.video->setSelectedVideoDeviceID(std::nullopt);
  EXPECT_FALSE(rig.video->videoActive().get());
  // Deselecting removes the key altogether; it does not store an empty id.
  EXPECT_FALSE(rig.model.settings.get(VideoFlow::deviceKey));
  EXPECT_EQ(rig.video->storedVideoTrim().get(), -0.01);
  rig.video->setVideoTrim(0.5);
  EXPECT_EQ(rig.model.settings.getDouble("videoTrim.none"), -0.01) << "no device: only the stored trim changes";
  EXPECT_EQ(rig.video->storedVideoTrim().get(), 0.5);
}

TEST(VideoFlow, NoCaptureOnAViewerOrWhileRecording) {
  for (const bool viewer : {true, false}) {
    // A fresh rig per case keeps the two conditions apart: a viewer in the ready phase, then a
    // host that is recording. Either one alone must keep the capture from starting, even with a
    // saved device.
    MultiviewRig rig;
    rig.model.viewer = viewer;
    rig.model.phase = viewer ? FlowPhase::ready : FlowPhase::recording;
    rig.model.settings.set(VideoFlow::deviceKey, kMultiview);
    rig.video->setUpVideo();
    EXPECT_FALSE(rig.video->videoActive().get()) << viewer;
  }
}

TEST(VideoFlow, FrameRateAndCropAreKeptInTheSettings) {
  MultiviewRig rig;
  rig.model.settings.set(VideoFlow::frameRateKey, "30");
  rig.model.settings.set(VideoFlow::cropKey, "left");
  // The settings are read in the constructor, so a second flow is built after they are written.
  // Neither "30" nor "left" is usable, which leaves the rate at 23.976 and the crop at 0.5.
  VideoFlow fresh(rig.model.hooks(), {}, rig.lineUp->lineUpCapture());
  EXPECT_EQ(fresh.videoFrameRate().get(), core::VideoFrameRate::r23_976);
  EXPECT_EQ(fresh.videoCrop().get(), 0.5);
  fresh.setVideoFrameRate(core::VideoFrameRate::r29_97);
  EXPECT_EQ(rig.model.settings.getString(VideoFlow::frameRateKey), "29.97");
  // The crop already is 0.5 here. Returning early on an equal value would leave the unusable
  // "left" in the settings.
  fresh.setVideoCrop(0.5);
  EXPECT_EQ(rig.model.settings.getDouble(VideoFlow::cropKey), 0.5) << "written even when unchanged";
  EXPECT_EQ(fresh.videoCapture().crop(), 0.5);
}

TEST(VideoFlow, LiveFramesReachTheTilesOfStripsWithACameraBox) {
  MultiviewRig rig;
  rig.model.strips = core::ChannelStrip::empty();
  rig.model.settings.set(VideoFlow::deviceKey, kMultiview);
  rig.video->setUpVideo();
  // No strip has a camera box yet, but the video area shows the whole live
  // preview, so frames already flow.
  EXPECT_TRUE(rig.video->showsLiveVideo());
  EXPECT_TRUE(rig.video->frameRelay().enabled());
  EXPECT_FALSE(rig.video->panelVideo());
  // The box is 0.9 wide and starts at 0.5, so it would end at 1.4. Clamping keeps its size and
  // moves the origin to 1 - 0.9 = 0.1.
  rig.video->setVideoRegion(core::VideoRegion{0.5, 0.5, 0.9, 0.9}, 2);
  EXPECT_TRUE(rig.video->frameRelay().enabled());
  EXPECT_EQ(rig.model.strips[2].videoRegion, (core::VideoRegion{0.5, 0.5, 0.9, 0.9}.clamped()));
  EXPECT_NEAR(rig.model.strips[2].videoRegion->x, 0.1, 1e-12) << "moved inside the picture";
  EXPECT_EQ(rig.model.stripSaves, 1);
  // Frames are handed over from the capture's queue, so the hub may still be empty right after
  // set-up.
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return rig.video->liveHub().frame().has_value(); }));
  const auto tile = rig.video->stripVideo(2);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->hub, &rig.video->liveHub());
  EXPECT_EQ(tile->lag, 0);
  EXPECT_FALSE(rig.video->stripVideo(0));
  const auto panel = rig.video->panelVideo();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->strip, 2) << "the first strip with a picture";
  EXPECT_EQ(panel->crop, 0.5);
  EXPECT_TRUE(rig.video->showsLiveVideo());

  // Panel crops are held within 0 to 1: -0.3 becomes 0 and 1.7 becomes 1.
  rig.video->setPanelCrop(-0.3, 2);
  EXPECT_EQ(rig.model.strips[2].panelCrop, 0.0);
  rig.video->setPanelCrop(1.7, 2);
  EXPECT_EQ(rig.model.strips[2].panelCrop, 1.0);

  for (const auto phase : {FlowPhase::recording, FlowPhase::interrupted}) {
    rig.model.phase = phase;
    // The camera boxes are fixed while a recording runs or is interrupted, so the request to
    // remove this one is ignored.
    rig.video->setVideoRegion(std::nullopt, 2);
    EXPECT_TRUE(rig.model.strips[2].videoRegion);
  }
}

TEST(VideoFlow, AStoppedSessionShowsItsRecordedTilesOnlyWithItsVideoPlayer) {
  MultiviewRig rig;
  rig.model.settings.set(VideoFlow::deviceKey, kMultiview);
  rig.video->setUpVideo();
  rig.model.phase = FlowPhase::stopped;
  auto& session = *rig.model.session;
  session.setVideoTiles(std::vector<core::VideoTile>{{0, {0, 0, 0.5, 1}, std::nullopt, 540},
                                                     {2, {0.5, 0, 0.5, 1}, std::nullopt, 540}});
  core::VideoSync sync({}, 0, 0.1, 0);
  sync.cameraDelays = std::map<int, double>{{0, 0.04}, {2, 0.12}};
  session.setVideoSync(sync);
  // Tiles and sync on the session are not enough: without its video player no strip gets a
  // recorded picture, and the live preview stays up.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.video->stripVideo(i)) << i;
  EXPECT_TRUE(rig.video->showsLiveVideo());

  rig.model.videoPlayer = true;
  EXPECT_FALSE(rig.video->showsLiveVideo());
  const auto first = rig.video->stripVideo(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hub, &rig.video->playbackHub());
  EXPECT_EQ(first->region, (core::VideoRegion{0, 0, 0.5, 1}));
  // The lag is worked out among the strips that have tiles, 0 and 2, whose camera delays differ
  // (0.04 and 0.12).
  EXPECT_NEAR(first->lag, sync.lag(0, {0, 2}), 1e-12);
  EXPECT_FALSE(rig.video->stripVideo(1));
}

TEST(VideoFlow, TrimOfAnOpenedSessionMovesItsVideoAndSavesOnceAfterTheLastChange) {
  MultiviewRig rig;
  rig.model.settings.set(VideoFlow::deviceKey, kMultiview);
  rig.video->setUpVideo();
  rig.model.phase = FlowPhase::stopped;
  rig.model.videoPlayer = true;
  rig.model.session->setVideoSync(core::VideoSync({}, 0, 0.2, 0));
  rig.model.session->setVideoOffset(1.0);

  // The offset moves against the trim by the change alone: 1.0 goes to 0.98, then to 0.96. Both
  // changes seek the video, but the second restarts the wait of `trimSaveDelay`, so one save
  // covers them.
  rig.video->setVideoTrim(0.02);
  rig.video->setVideoTrim(0.04);
  EXPECT_NEAR(*rig.model.session->videoOffset().get(), 0.96, 1e-12);
  EXPECT_EQ(rig.model.session->videoSync().get()->trim, 0.04);
  EXPECT_EQ(rig.video->videoTrim(), 0.04);
  EXPECT_EQ(rig.model.videoSeeks, 2);
  EXPECT_EQ(rig.model.settings.getDouble(std::string("videoTrim.") + kMultiview), 0.04);
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return rig.model.saves == 1; }));
  // Waiting 0.8 s outlasts the 0.5 s save delay, so a second pending save would show up in the
  // count.
  FlowTestModel::pumpUntil([] { return false; }, 0.8);
  EXPECT_EQ(rig.model.saves, 1);

  // The session's own trim again: the session is untouched.
  rig.model.playing = true;
  rig.video->setVideoTrim(0.04);
  FlowTestModel::pumpUntil([] { return false; }, 0.8);
  EXPECT_EQ(rig.model.saves, 1);
  EXPECT_EQ(rig.model.videoSeeks, 2);
}

TEST(VideoFlow, SyncStatusTellsHowTheSessionWasSynchronised) {
  MultiviewRig rig;
  rig.model.strips[0].label = "Ann";
  rig.model.strips[2].label = "Bob";
  auto& session = *rig.model.session;
  EXPECT_EQ(rig.video->videoSyncStatus(), "");
  // The same sync gains one field at a time from here on, and each richer source replaces the text
  // before it: trim only, measured delay, camera delays, cook.
  core::VideoSync sync({}, 0, std::nullopt, 0);
  session.setVideoSync(sync);
  EXPECT_EQ(rig.video->videoSyncStatus(),
            "This session's video delay couldn't be measured from the switcher audio; only the trim is applied.");
  // 187.5 ms, shown rounded to 188.
  sync.measuredDelay = 0.1875;
  session.setVideoSync(sync);
  EXPECT_EQ(rig.video->videoSyncStatus(), "This session's video delay was measured from the switcher audio: 188 ms.");
  // Strip 5 has no label, so its name falls back to its index plus one, "Camera 6".
  sync.cameraDelays = std::map<int, double>{{0, 0.120}, {2, 0.034}, {5, 0.01}};
  session.setVideoSync(sync);
  EXPECT_EQ(rig.video->videoSyncStatus(),
            "This session's camera delays were measured before rolling: Ann 120 ms, Bob 34 ms, Camera 6 10 ms.");
  sync.cook = core::CookMark{7, 1.0};
  session.setVideoSync(sync);
  EXPECT_EQ(rig.video->videoSyncStatus(),
            "This session's camera delays were measured from its cook (Sync Video from Cook).");
}

TEST(VideoFlow, ARecordingWithoutCameraBoxesIsAPortraitCrop) {
  MultiviewRig rig;
  rig.model.strips = core::ChannelStrip::empty();
  rig.model.settings.set(VideoFlow::deviceKey, kMultiview);
  rig.video->setUpVideo();
  rig.video->setVideoTrim(0.03);
  const auto folder = rig.model.makeFolder("portrait");
  rig.startProgramme(folder);
  // Starting the recording copies the trim in force, 0.03, into `recordingTrim`; with no camera
  // boxes the session gets no tiles.
  rig.video->startVideoRecording(folder, false);
  EXPECT_EQ(rig.video->recordingTrim(), 0.03);
  EXPECT_FALSE(rig.model.session->videoTiles().get());
  ASSERT_TRUE(rig.devices.waitForWholeFile());
  const auto [map, start] = rig.stopProgramme();
  bool done = false;
  // The job finishes the movie's file, so it has to run before the reader below opens "video.mov".
  rig.video->finishVideoRecording(map, start, std::nullopt, [&](VideoFlow::MovieJob movie) {
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie().whole);
    done = true;
  });
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return done; }));
  ASSERT_TRUE(rig.model.session->videoSync().get());
  EXPECT_EQ(rig.model.session->videoSync().get()->trim, 0.03);
  platform::VideoFileReader movie(folder / "video.mov");
  EXPECT_EQ(movie.width(), 720);
  EXPECT_EQ(movie.height(), 1280);
}

TEST(VideoFlow, FinishingWithoutAVideoRecordingOnlyCallsBack) {
  MultiviewRig rig;
  bool done = false;
  rig.video->finishVideoRecording({}, 1.0, std::nullopt, [&](VideoFlow::MovieJob movie) {
    EXPECT_FALSE(movie);
    done = true;
  });
  // No pump comes first: with nothing recorded, `done` is called before finishVideoRecording
  // returns, with an empty job and no sync written.
  EXPECT_TRUE(done);
  EXPECT_FALSE(rig.model.session->videoSync().get());
}

}  // namespace
}  // namespace corvel::app
