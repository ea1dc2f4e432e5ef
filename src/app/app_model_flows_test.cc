// The application model's video, search, edit, citation and export members
// over its real recording road: file-backed audio devices and the
// file-backed multiview as the video input.
#include <gtest/gtest.h>

#include <fstream>

#include "src/app/app_model.h"
#include "src/app/flows/citation_lookup.h"
#include "src/app/flows/testing/recording_desktop.h"
#include "src/app/flows/video_flow.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/model_exporter.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/session/session.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;
using testing::AppHarness;
using testing::waitFor;
using Kind = AppModel::Phase::Kind;

core::VideoRegion camera(int i) { return core::VideoRegion{(i % 2) * 0.5, (i / 2) * 0.5, 0.5, 0.5}; }

class AnsweringLookup final : public CitationLookup {
 public:
  base::Json run(core::Citation::Kind, const std::string& excerpt) override {
    return base::Json{{"found", true}, {"title", "About " + excerpt}};
  }
};

TEST(AppModelFlows, ARecordingWithTheMultiviewHoldsItsVideoAndEveryExportOpens) {
  capture::testing::VideoDevices video;
  AppHarness h;
  h.settings.set("videoDevice", capture::testing::kMultiview);
  h.engine->script = testing::scriptedWords(8, 0.8, 38400);
  auto& m = h.launch();
  auto desktop = std::make_shared<testing::RecordingDesktop>();
  m.setDesktop(desktop);
  ASSERT_EQ(m.selectedVideoDeviceID().get(), capture::testing::kMultiview);
  ASSERT_TRUE(m.videoActive().get());
  h.setUpStrips();
  for (int i = 0; i < 3; ++i) m.setVideoRegion(camera(i), i);
  ASSERT_TRUE(m.stripVideo(0));
  EXPECT_EQ(m.panelVideo()->strip, 0);

  ASSERT_TRUE(h.startAndWait());
  ASSERT_TRUE(h.recordUntil(4));
  m.markTake(core::TakeMark::Kind::stop);
  m.setVideoRegion(std::nullopt, 0);  // refused while recording
  EXPECT_TRUE(m.strips()->at(0).videoRegion);
  ASSERT_TRUE(h.recordUntil(8));
  ASSERT_TRUE(h.stopAndWait());
  ASSERT_TRUE(m.folder().get());
  const auto folder = *m.folder().get();

  const auto session = m.session().get();
  ASSERT_TRUE(session->videoTiles().get());
  EXPECT_EQ(session->videoTiles().get()->size(), 3u);
  ASSERT_TRUE(session->videoSync().get());
  EXPECT_EQ(session->takes()->size(), 1u);
  ASSERT_TRUE(std::filesystem::is_regular_file(folder / "video.mov"));
  const auto probe = runTool("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " +
                             shellQuote((folder / "video.mov").string()));
  EXPECT_EQ(probe.output, "h264\n");
  const auto stored = core::SessionStore(h.root()).load(folder);
  EXPECT_EQ(stored.videoSync, session->videoSync().get());
  EXPECT_FALSE(m.videoSyncStatus().empty());

  // Played back, the recorded tiles show the session's own video.
  ASSERT_TRUE(m.hasPlayer());
  const auto tile = m.stripVideo(1);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->hub, &m.video().playbackHub());
  EXPECT_FALSE(m.showsLiveVideo());
  m.seek(2.0);
  ASSERT_TRUE(waitFor([&] { return m.video().playbackHub().frame().has_value(); }));

  // Search, a citation and an edit on the stopped session.
  ASSERT_GE(session->words()->size(), 4u);
  m.setSearchQuery("word2");
  ASSERT_EQ(m.searchResults()->size(), 1u);
  ASSERT_TRUE(m.scrollRequest().get());
  EXPECT_EQ(m.scrollRequest().get()->word, 2);
  m.setCitationLookup(std::make_shared<AnsweringLookup>());
  const auto note = session->addNote("source", session->words()->at(3).start, std::nullopt, std::nullopt,
                                     base::Uuid::random());
  m.lookUp(core::Citation::Kind::source, note);
  EXPECT_EQ(m.citationLookups().get(), 1);
  ASSERT_TRUE(waitFor([&] { return m.citationLookups().get() == 0; }));
  EXPECT_EQ(session->citations()->front().status, core::Citation::Status::found);
  m.setSelectedWords(base::IndexRange{1, 2});
  m.markTake(core::TakeMark::Kind::new_);
  EXPECT_EQ(session->takes()->size(), 2u);

  // Every export, each opened by its checker.
  ASSERT_TRUE(m.mayExportXML());
  testing::checkEveryExport(testing::modelExporter(m), *desktop, h.folder.path / "exports", true);
  EXPECT_FALSE(m.errorMessage().get());
}

TEST(AppModelFlows, OperationsThatNeedAStoppedSessionWaitForOne) {
  AppHarness h;
  auto& m = h.launch();
  EXPECT_FALSE(m.canMarkTake());
  // Nothing is cleaned up outside a stopped session with its recording.
  m.cleanUpSpeakers();
  EXPECT_EQ(m.cleanup()->kind, AppModel::Cleanup::Kind::idle);
  EXPECT_FALSE(m.canShareToGoogle());
  EXPECT_FALSE(m.mayExportXML());
  EXPECT_EQ(m.errorMessage().get(), "Export needs a stopped session with its recording.");
}

}  // namespace
}  // namespace corvel::app
