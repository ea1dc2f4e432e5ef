/*
 * Drives the line-up through a rig whose video comes from files, and checks the announced events,
 * the report, the saved delays and the evidence left behind. The first test pumps the main loop
 * until real measurements complete the run; the others end or refuse it without waiting for a
 * measurement, so they need no audible cook. Settings, phase and strips are set directly on the
 * rig's model, where the line-up reads them through its hooks.
 */
#include "src/app/flows/line_up_flow.h"

#include <gtest/gtest.h>

#include <sstream>

#include "src/app/flows/testing/multiview_rig.h"
#include "src/core/testing/held_off.h"

namespace corvel::app {
namespace {

using platform::testing::MultiviewFixture;
using testing::FlowTestModel;
using testing::MultiviewRig;
using Kind = pop::SyncEvent::Kind;

std::vector<Kind> kinds(const std::vector<pop::SyncEvent>& events) {
  std::vector<Kind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The multiview plays faster than a camera, and the line-up measures each
// camera's delay from the frames the capture keeps, their frame duration
// read from how far apart they are. A machine that cannot give the capture
// that pace makes it let frames go, as a camera's late frames go: that
// repetition's check is held off, and the next plays the file slower, down
// to a camera's own pace, where the check always holds.
TEST(LineUpFlow, MeasuresEveryCameraAnnouncesTheStepsAndSavesTheLineUp) {
  // One speed per repetition, so three at most; the last can't be held off because letGo gives
  // nothing at speed 1.
  const double speeds[] = {4, 2, 1};
  int repetition = 0;
  core::testing::checkedOnce("the line-up of the multiview", [&](std::optional<std::string>& heldOff) {
    const double speed = speeds[repetition++];
    MultiviewRig rig({.speed = speed, .atEnd = platform::FileVideoOptions::AtEnd::hold});
    rig.model.settings.set("videoDevice", capture::testing::kMultiview);
    rig.video->setUpVideo();
    auto& flow = *rig.lineUp;
    ASSERT_TRUE(flow.canLineUp());
    flow.lineUpCameras();
    EXPECT_TRUE(flow.isLiningUp().get());
    EXPECT_FALSE(flow.canLineUp());
    flow.lineUpCameras();  // a second start does nothing
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0], pop::SyncEvent::listening({"Ann", "Bnn", "Cnn"}));

    // Once the whole file has played, what the capture kept tells whether
    // the machine gave it the pace.
    const auto letGo = [&]() -> std::optional<std::string> {
      // With a zero wait this is a poll: until 300 frames have arrived there is no verdict.
      if (speed == 1 || !rig.devices.backend->waitForFrames(capture::testing::kMultiview, 300, std::chrono::seconds(0))) {
        return std::nullopt;
      }
      return rig.framesLetGo();
    };
    // Ends early when frames were let go, rather than waiting out the limit.
    const bool ended = FlowTestModel::pumpUntil([&] { return !flow.isLiningUp().get() || letGo(); }, 60);
    // The assignment is meant: letGo is asked once more after the wait, so a line-up that finished
    // on a thinned file is held off too instead of being judged.
    if ((heldOff = letGo())) {
      *heldOff += " (the movie played at " + std::to_string(static_cast<int>(speed)) + " times a camera's pace)";
      return;
    }
    ASSERT_TRUE(ended);
    // The order among the cameras is left open, because kinds drops their names.
    EXPECT_EQ(kinds(rig.events), (std::vector<Kind>{Kind::listening, Kind::heard, Kind::camera, Kind::camera,
                                                    Kind::camera, Kind::done}));
    // endLineUp leaves this set alone, so it can still be read after the run.
    EXPECT_EQ(flow.lineUpSynced().get(), (std::set<int>{0, 1, 2}));
    ASSERT_TRUE(flow.lineUpReport().get());
    const auto report = lines(*flow.lineUpReport().get());
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0], "Cook UPSI " + platform::testing::multiviewFixture().upsi.text() + ".");
    EXPECT_EQ(report[1].rfind("✅ Ann: picture ", 0), 0u) << report[1];
    ASSERT_TRUE(flow.lineUp().get());
    for (int i = 0; i < 3; ++i) {
      // A delay may be off by one frame's duration either way.
      EXPECT_NEAR(flow.lineUp().get()->cameraDelays.at(i), MultiviewFixture::delays[static_cast<std::size_t>(i)],
                  1.0 / MultiviewFixture::frameRate)
          << i;
    }
    EXPECT_EQ(core::LineUp::load(rig.model.settings, rig.video->currentArrangement()), flow.lineUp().get());
    EXPECT_TRUE(flow.liveLineUp().get());
    // The sound is held back for the camera that lags most.
    EXPECT_NEAR(flow.liveSync().soundDelay, flow.lineUp().get()->maxDelay({0, 1, 2}).value(), 1e-12);
    EXPECT_FALSE(std::filesystem::exists(rig.model.folder.path / "Line Up")) << "evidence only from a stop";
    EXPECT_NE(flow.lineUpStatus().rfind("Lined up ", 0), std::string::npos);
  });
}

TEST(LineUpFlow, StoppingBeforeTheCookWasHeardSaysSoAndLeavesEvidence) {
  MultiviewRig rig;
  rig.model.settings.set("videoDevice", "silent.mov");
  rig.video->setUpVideo();
  auto& flow = *rig.lineUp;
  const auto root = rig.model.folder.path / "Line Up";
  // Seven older folders and the one from this stop make eight, so the three oldest, 01 to 03, must
  // go.
  for (int day = 1; day <= 7; ++day) {
    std::filesystem::create_directories(root / ("2020-01-0" + std::to_string(day) + "T120000"));
  }
  flow.lineUpCameras();
  ASSERT_TRUE(flow.isLiningUp().get());
  // The first measurement comes an interval after the start, so none has been handled yet and the
  // stop takes the branch without a result.
  flow.stopLineUp();
  EXPECT_FALSE(flow.isLiningUp().get());
  EXPECT_EQ(flow.lineUpReport().get(), "Didn't hear the cook — turn the phone up or hold it nearer a mic.");
  EXPECT_EQ(kinds(rig.events), (std::vector<Kind>{Kind::listening, Kind::stopped}));
  EXPECT_FALSE(flow.lineUp().get());

  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(root)) kept.push_back(entry.path().filename());
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[0], "2020-01-04T120000");
  // Only the date, the first ten characters, is compared; the time of day is taken from the folder
  // itself because the clock moves on.
  EXPECT_EQ(kept[4], LineUpFlow::evidenceName(base::Date::now()).substr(0, 10) + kept[4].substr(10));
  EXPECT_TRUE(std::filesystem::exists(root / kept[4] / "info.json"));
  flow.stopLineUp();
  EXPECT_EQ(rig.events.size(), 2u) << "nothing runs: nothing to stop";
}

TEST(LineUpFlow, MovingACameraBoxEndsTheLineUpAndDropsTheSavedOne) {
  MultiviewRig rig;
  rig.model.settings.set("videoDevice", "silent.mov");
  rig.video->setUpVideo();
  auto& flow = *rig.lineUp;
  core::LineUp saved{{{0, 0.05}}, 7, base::Date::now(), rig.video->currentArrangement()};
  saved.save(rig.model.settings);
  flow.refreshLineUp();
  ASSERT_EQ(flow.lineUp().get(), saved);

  flow.lineUpCameras();
  // Moving the box changes the arrangement the saved line-up belongs to, so besides ending the run
  // it erases the stored one.
  rig.video->setVideoRegion(testing::multiviewCamera(3), 0);
  EXPECT_FALSE(flow.isLiningUp().get());
  EXPECT_FALSE(flow.lineUpReport().get());
  EXPECT_EQ(kinds(rig.events), (std::vector<Kind>{Kind::listening, Kind::stopped}));
  EXPECT_FALSE(flow.lineUp().get());
  EXPECT_FALSE(rig.model.settings.get(core::LineUp::settingsKey));
}

TEST(LineUpFlow, MayStartOnlyWithMonitoringVideoAndACameraBox) {
  MultiviewRig rig;
  auto& flow = *rig.lineUp;
  EXPECT_FALSE(flow.canLineUp()) << "no video";
  rig.model.settings.set("videoDevice", "silent.mov");
  rig.video->setUpVideo();
  EXPECT_TRUE(flow.canLineUp());
  for (const auto phase : {FlowPhase::recording, FlowPhase::interrupted}) {
    rig.model.phase = phase;
    EXPECT_FALSE(flow.canLineUp());
  }
  rig.model.phase = FlowPhase::ready;
  rig.model.strips = core::ChannelStrip::empty();
  EXPECT_FALSE(flow.canLineUp()) << "no camera box";
  // The refusal comes before the first announcement, so nothing is sent.
  flow.lineUpCameras();
  EXPECT_TRUE(rig.events.empty());
}

TEST(LineUpFlow, ElapsedStatusAndLiveDelayTexts) {
  MultiviewRig rig;
  rig.model.settings.set("videoDevice", "silent.mov");
  rig.video->setUpVideo();
  auto& flow = *rig.lineUp;
  EXPECT_EQ(flow.lineUpStatus(), "Not lined up");
  // Without a start time the given moment stands in for it, which gives zero.
  EXPECT_EQ(flow.lineUpElapsed(base::Date::now()), "0:00");
  flow.lineUpCameras();
  const auto started = *flow.lineUpStartedAt().get();
  // 125.9 s is cut to 125, two minutes and five seconds.
  EXPECT_EQ(flow.lineUpElapsed(base::Date{started.sinceReferenceDate + 125.9}), "2:05");
  flow.endLineUp();
  EXPECT_FALSE(flow.lineUpStartedAt().get());

  rig.video->setVideoTrim(-0.05);
  // A negative trim without a line-up gives no sound delay rather than a negative one.
  EXPECT_EQ(flow.liveSync().soundDelay, 0);
  rig.video->setVideoTrim(0.02);
  core::LineUp{{{0, 0.1}, {2, 0.3}}, 1, base::Date::now(), rig.video->currentArrangement()}.save(rig.model.settings);
  flow.refreshLineUp();
  // The largest delay plus the trim: 0.3 + 0.02 = 0.32.
  EXPECT_NEAR(flow.liveSync().soundDelay, 0.32, 1e-12);
  flow.setLiveLineUp(false);
  EXPECT_EQ(rig.model.settings.getBool(LineUpFlow::liveLineUpKey), false);
  EXPECT_NEAR(flow.liveSync().soundDelay, 0.02, 1e-12);
  // The fraction .7 is dropped, not rounded up to the next second.
  EXPECT_EQ(LineUpFlow::evidenceName(base::Date::fromUnixSeconds(1796916605.7)), "2026-12-10T153005");
}

}  // namespace
}  // namespace corvel::app
