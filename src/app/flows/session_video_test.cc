/*
 * Plays a recorded session's video by asking for one playhead after another, then checks that the
 * hub stays empty once the video is torn down. A second test shows that time is still mapped
 * through the session's offset when there is no movie.
 */
#include "src/app/flows/session_video.h"

#include <gtest/gtest.h>

#include "src/app/flows/testing/multiview_rig.h"

namespace corvel::app {
namespace {

using platform::testing::MultiviewFixture;
using testing::FlowTestModel;

TEST(SessionVideo, ShowsTheRecordedFrameAtEachPlayheadForwardsAndBack) {
  testing::MultiviewRig rig;
  auto& model = rig.model;
  rig.recordSession("recorded");

  FrameHub hub;
  SessionVideo video(model.hooks(), hub);
  video.prepare();
  ASSERT_TRUE(video.isOpen());
  for (const double at : {6.0, 7.5, 2.0}) {
    // Read before the request, so that the wait ends on a newly shown frame and not on the one
    // left from the last playhead.
    const auto before = hub.shown().get();
    const double wanted = video.videoTime(at);
    ASSERT_GT(wanted, 0);
    video.showAt(at);
    ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return hub.shown().get() > before; })) << at;
    ASSERT_TRUE(hub.frame());
    EXPECT_EQ(hub.frame()->width, 2880);
    // The tile of camera 0 shows its flat colour (or a white flash).
    const auto* pixel = hub.frame()->pixel(480, 270);
    EXPECT_TRUE((pixel[2] > 100 && pixel[1] < 100) || pixel[1] > 200) << at;
  }
  video.teardown();
  EXPECT_FALSE(video.isOpen());
  EXPECT_FALSE(hub.frame());
  video.showAt(3.0);
  // The condition never holds, so the main thread is pumped for the full 0.3 s and a late frame
  // gets its chance to turn up.
  FlowTestModel::pumpUntil([] { return false; }, 0.3);
  EXPECT_FALSE(hub.frame()) << "nothing after a teardown";
}

TEST(SessionVideo, ASessionWithoutVideoHasNoPlayerAndFollowsItsOffset) {
  FlowTestModel model;
  FrameHub hub;
  SessionVideo video(model.hooks(), hub);
  model.sessionFolder = model.makeFolder("audio only");
  video.prepare();
  EXPECT_FALSE(video.isOpen());
  model.session->setVideoOffset(0.25);
  // 1.0 - 0.25: a positive offset means the movie starts after the session does.
  EXPECT_DOUBLE_EQ(video.videoTime(1.0), 0.75);
}

}  // namespace
}  // namespace corvel::app
