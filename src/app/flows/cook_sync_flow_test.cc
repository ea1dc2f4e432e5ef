/*
 * Runs CookSyncFlow with a scripted reading in place of the real one and checks the report, the
 * session's video sync and offset, and the saves. The reading still happens on the flow's own
 * thread, so tests pump the main thread until the syncing flag falls. The alignment writer is
 * replaced too and only records what it was given. The cases cover measured delays, no flashes at
 * all, failures, a session closed during the run, and when the action is offered.
 */
#include "src/app/flows/cook_sync_flow.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "src/app/flows/testing/flow_test_model.h"

namespace corvel::app {
namespace {

using capture::CookSync::Camera;
using capture::CookSync::Failure;
using capture::CookSync::Result;
using testing::FlowTestModel;

class CookSyncFlowTest : public ::testing::Test {
 protected:
  CookSyncFlowTest() {
    model.strips[0].label = "Ann";
    model.strips[1].label = "Bob";
    model.phase = FlowPhase::stopped;
    model.sessionFolder = model.makeFolder("first");
    auto& session = *model.session;
    session.setVideoTiles(std::vector<core::VideoTile>{{0, {0, 0, 0.5, 1}, std::nullopt, 540},
                                                       {1, {0.5, 0, 0.5, 1}, std::nullopt, 540}});
    // A measured delay of 0.2 and a trim of 0.03 make an export delay of 0.23 while there are no
    // camera delays; the offset checks below start from that.
    session.setVideoSync(core::VideoSync({}, 10, 0.2, 0.03));
    session.setVideoOffset(1.0);
    result.cook.upsi = pop::UPSI(0x1234abcd);
    result.cook.pop0 = 12.5;
  }

  // The answer runs on the flow's thread and may throw, as the real reading does. The replaced
  // writer calls done() at once instead of going through a queue.
  std::unique_ptr<CookSyncFlow> makeFlow(std::function<Result()> answer) {
    return std::make_unique<CookSyncFlow>(
        model.hooks(),
        [answer](const std::filesystem::path&, const core::SessionData&) { return answer(); },
        [this](const std::filesystem::path& folder, const core::CookMark& cook, std::function<void()> done) {
          alignments.emplace_back(folder, cook);
          done();
        });
  }
  // Waiting for the flag is enough to read the report, because the flow sets the report before it
  // clears the flag.
  std::string runAndReport(CookSyncFlow& flow) {
    flow.syncVideoFromCook();
    EXPECT_TRUE(FlowTestModel::pumpUntil([&] { return !flow.isSyncingFromCook().get(); }));
    return flow.cookSyncReport().get().value_or("(none)");
  }

  FlowTestModel model;
  Result result;
  std::vector<std::pair<std::filesystem::path, core::CookMark>> alignments;
};

TEST_F(CookSyncFlowTest, AppliesTheMeasuredDelaysKeepingWhereTheVideoFalls) {
  // Ann's 0.0414 s is reported as 41 ms, and the 9 flashes in the text are the matched count, the
  // last field, not the 11 before it. Bob has no delay, so he gets a line in the report but no
  // entry in the map.
  result.cameras = {Camera{0, 0.0414, 11, 9}, Camera{1, std::nullopt, 0, 0}};
  auto flow = makeFlow([&] { return result; });
  const auto old = *model.session->videoSync().get();
  EXPECT_EQ(runAndReport(*flow), "Cook UPSI " + result.cook.upsi.text() +
                                     ".\n✅ Ann: picture 41 ms late (9 flashes).\n❌ Bob: no flashes found — kept the "
                                     "switcher-measured delay.");
  const auto& sync = *model.session->videoSync().get();
  EXPECT_EQ(sync.cameraDelays, (std::map<int, double>{{0, 0.0414}}));
  EXPECT_EQ(sync.cook, (core::CookMark{0x1234abcd, 12.5}));
  EXPECT_EQ(sync.trim, 0);
  EXPECT_EQ(sync.map, old.map);
  EXPECT_EQ(sync.measuredDelay, old.measuredDelay);
  EXPECT_NEAR(*model.session->videoOffset().get(), 1.0 + old.exportDelay() - sync.exportDelay(), 1e-12);
  EXPECT_EQ(model.saves, 1);
  ASSERT_EQ(alignments.size(), 1u);
  EXPECT_EQ(alignments[0].second, *sync.cook);
  EXPECT_EQ(model.playbackPrepared, 1);
  FlowTestModel::pumpUntil([&] { return model.filesChanged == 1; });
  EXPECT_EQ(model.filesChanged, 1);
}

TEST_F(CookSyncFlowTest, TheOffsetGrowsByWhatTheExportDelayLost) {
  // Trim 0.030 over a measured 0.200, synced to cameras averaging 0.180.
  result.cameras = {Camera{0, 0.16, 5, 5}, Camera{1, 0.20, 5, 5}};
  auto flow = makeFlow([&] { return result; });
  runAndReport(*flow);
  // The export delay falls from 0.230 to 0.180, the mean of 0.16 and 0.20, so the offset goes from
  // 1.0 to 1.05.
  EXPECT_NEAR(*model.session->videoOffset().get(), 1.05, 1e-12);
}

TEST_F(CookSyncFlowTest, NoFlashesAnywhereChangesNothing) {
  // Index 4 has no strip in the model, so its name in the report falls back to the index plus one.
  result.cameras = {Camera{0, std::nullopt, 0, 0}, Camera{4, std::nullopt, 0, 0}};
  auto flow = makeFlow([&] { return result; });
  const auto before = model.session->snapshot();
  const auto report = runAndReport(*flow);
  EXPECT_NE(report.find("\n❌ Camera 5: no flashes found"), std::string::npos) << report;
  const std::string ending = "\nNo camera saw the flashes, so nothing changed.";
  // The ending is cut out by a subtraction of unsigned sizes, which would wrap around for a
  // shorter report.
  ASSERT_GT(report.size(), ending.size());
  EXPECT_EQ(report.substr(report.size() - ending.size()), ending);
  EXPECT_EQ(model.session->snapshot(), before);
  EXPECT_EQ(model.saves, 0);
  EXPECT_TRUE(alignments.empty());
}

TEST_F(CookSyncFlowTest, FailuresBecomeReportsAndTheSessionStays) {
  struct Case {
    std::function<Result()> answer;
    std::string report;
  };
  const std::vector<Case> cases = {
      {[]() -> Result { throw Failure(Failure::Kind::needsTiles); },
       "Sync Video from Cook needs camera tiles: arrange the cameras before recording."},
      {[]() -> Result { throw Failure(Failure::Kind::noVideo); }, "Couldn't read this session's reference video."},
      {[]() -> Result { throw Failure(Failure::Kind::noCook); }, "No Corvel-Sync cook in this session's audio."},
      {[]() -> Result { throw std::runtime_error("the movie is cut short"); },
       "Couldn't read this session's video: the movie is cut short"},
  };
  const auto before = model.session->snapshot();
  for (const auto& c : cases) {
    // A new flow for each case, so a report left by the case before cannot pass for this one.
    auto flow = makeFlow(c.answer);
    EXPECT_EQ(runAndReport(*flow), c.report);
  }
  EXPECT_EQ(model.session->snapshot(), before);
  EXPECT_EQ(model.saves, 0);
}

TEST_F(CookSyncFlowTest, AResultForASessionThatWasClosedChangesNothing) {
  result.cameras = {Camera{0, 0.05, 5, 5}};
  std::promise<void> go;
  // Shared because the answer is stored in a std::function, which needs a copyable closure, and a
  // plain std::future can only be moved.
  auto released = go.get_future().share();
  auto flow = makeFlow([&, released] {
    released.wait();
    return result;
  });
  const auto first = model.session;
  const auto before = first->snapshot();
  flow->syncVideoFromCook();
  EXPECT_TRUE(flow->isSyncingFromCook().get());
  // Swapped while the reading is held back. The flow compares folders when the result arrives, and
  // names the old one, "first", in its report.
  model.session = std::make_shared<core::Session>();
  model.sessionFolder = model.makeFolder("second");
  go.set_value();
  ASSERT_TRUE(FlowTestModel::pumpUntil([&] { return !flow->isSyncingFromCook().get(); }));
  EXPECT_EQ(flow->cookSyncReport().get(),
            "Sync Video from Cook finished after first was closed, so nothing changed. Open it and run it again.");
  EXPECT_EQ(first->snapshot(), before);
  EXPECT_EQ(model.saves, 0);
}

// Each step breaks one condition and the next step mends it first, so every refusal has a single
// cause.
TEST_F(CookSyncFlowTest, OfferedOnlyForAStoppedSessionWithTilesAndASync) {
  auto flow = makeFlow([&] { return result; });
  EXPECT_TRUE(flow->canSyncFromCook());
  for (const auto phase : {FlowPhase::recording, FlowPhase::ready}) {
    model.phase = phase;
    EXPECT_FALSE(flow->canSyncFromCook());
  }
  model.phase = FlowPhase::stopped;
  model.sessionFolder.reset();
  EXPECT_FALSE(flow->canSyncFromCook());
  // Any folder will do here: only its presence is checked, not what it holds.
  model.sessionFolder = model.folder.path;
  model.session->setVideoTiles(std::vector<core::VideoTile>{});
  EXPECT_FALSE(flow->canSyncFromCook());
  model.session->setVideoTiles(std::vector<core::VideoTile>{{0, {0, 0, 1, 1}, std::nullopt, 540}});
  model.session->setVideoSync(std::nullopt);
  EXPECT_FALSE(flow->canSyncFromCook());
  // Starting while it is not offered returns before the flag is set, so no run begins.
  flow->syncVideoFromCook();
  EXPECT_FALSE(flow->isSyncingFromCook().get());
}

}  // namespace
}  // namespace corvel::app
