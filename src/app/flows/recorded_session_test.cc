// A session recorded through the video flow from the file-backed multiview
// (the camera tiles in "video.mov", the programme in "audio.m4a"), then put
// in step from its cook and exported: every export opens in a checker we did
// not write (python-docx, xmllint, ffprobe).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/app/flows/cook_sync_flow.h"
#include "src/app/flows/export_flow.h"
#include "src/app/flows/testing/multiview_rig.h"
#include "src/app/flows/testing/export_checks.h"
#include "src/app/flows/testing/recording_desktop.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;
using platform::testing::MultiviewFixture;

using testing::RecordingDesktop;

// One recording for the whole suite: it takes the multiview's 10 s at twice
// real speed. Its camera tiles are encoded as they come, like a camera's, and
// frames that come faster than a busy machine can encode them are skipped,
// flashes and all: at four times real speed a loaded machine kept one frame
// in seven.
struct Recorded {
  testing::MultiviewRig rig{{.speed = 2, .atEnd = platform::FileVideoOptions::AtEnd::hold}};
  std::filesystem::path folder;

  Recorded() {
    auto& model = rig.model;
    model.session->setTitle("Ep 3/4: the cook");
    folder = rig.recordSession("2026-12-12 1400");
    testing::addWords(*model.session, {"Hello", "and", "welcome.", "Today", "we", "cook."}, 1.0);
    model.session->addTake(core::TakeMark::Kind::stop, 2.0);
    model.session->addTake(core::TakeMark::Kind::new_, 2.4);
    model.session->markCut({1, 1});
    model.session->addNote("a note", 3.0, std::nullopt, std::nullopt, base::Uuid::random());
    model.hooks().save();
  }
};

Recorded& recorded() {
  static Recorded* once = new Recorded();
  // The recording stays alive to the end (its queues must not meet static
  // destruction); only its folders go when the process exits.
  static const struct Folders {
    std::vector<std::filesystem::path> paths;
    ~Folders() {
      for (const auto& path : paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
  } folders{{once->rig.model.folder.path, once->rig.devices.folder.path}};
  return *once;
}

TEST(RecordedSession, HoldsTheCameraTilesAndTheirSync) {
  auto& r = recorded();
  const auto& session = *r.rig.model.session;
  ASSERT_TRUE(std::filesystem::is_regular_file(r.folder / "video.mov"));
  ASSERT_TRUE(session.videoTiles().get());
  ASSERT_EQ(session.videoTiles().get()->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(session.videoTiles().get()->at(static_cast<std::size_t>(i)).strip, i);
  ASSERT_TRUE(session.videoSync().get());
  EXPECT_FALSE(session.videoSync().get()->map.anchors.empty());
  EXPECT_TRUE(session.videoOffset().get());

  const auto probe = runTool("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                             "-of csv=p=0 " + shellQuote((r.folder / "video.mov").string()));
  ASSERT_EQ(probe.status, 0) << probe.output;
  EXPECT_EQ(probe.output, "h264,2880,540\n");
  const auto stored = core::SessionStore(r.rig.model.folder.path / "root").load(r.folder);
  EXPECT_EQ(stored.videoTiles, session.videoTiles().get());
  EXPECT_EQ(stored.videoSync, session.videoSync().get());
}

TEST(RecordedSession, CookSyncMeasuresEveryTile) {
  auto& r = recorded();
  auto& model = r.rig.model;
  CookSyncFlow flow(model.hooks());
  ASSERT_TRUE(flow.canSyncFromCook());
  const auto offset = model.session->videoOffset().get().value_or(0);
  const auto exportDelay = model.session->videoSync().get()->exportDelay();
  const auto prepared = model.playbackPrepared;
  flow.syncVideoFromCook();
  EXPECT_TRUE(flow.isSyncingFromCook().get());
  EXPECT_FALSE(flow.canSyncFromCook());
  ASSERT_TRUE(testing::FlowTestModel::pumpUntil([&] { return !flow.isSyncingFromCook().get(); }, 120));
  ASSERT_TRUE(flow.cookSyncReport().get());
  std::istringstream report(*flow.cookSyncReport().get());
  std::string line;
  std::getline(report, line);
  EXPECT_EQ(line, "Cook UPSI " + platform::testing::multiviewFixture().upsi.text() + ".");
  for (int i = 0; i < 3; ++i) {
    std::getline(report, line);
    EXPECT_EQ(line.rfind("✅ " + model.strips[static_cast<std::size_t>(i)].label + ": picture ", 0), 0u) << line;
  }
  const auto& sync = *model.session->videoSync().get();
  ASSERT_TRUE(sync.cameraDelays);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(sync.cameraDelays->at(i), MultiviewFixture::delays[static_cast<std::size_t>(i)],
                1.0 / MultiviewFixture::frameRate);
  }
  ASSERT_TRUE(sync.cook);
  EXPECT_EQ(sync.cook->upsi, platform::testing::multiviewFixture().upsi.value);
  EXPECT_EQ(sync.trim, 0);
  EXPECT_NEAR(*model.session->videoOffset().get() + sync.exportDelay(), offset + exportDelay, 1e-9);
  EXPECT_EQ(model.playbackPrepared, prepared + 1);
}

TEST(RecordedSession, EveryExportOpensInItsChecker) {
  auto& r = recorded();
  auto desktop = std::make_shared<RecordingDesktop>();
  ExportFlow flow(r.rig.model.hooks(), desktop);
  EXPECT_EQ(flow.wordFileName(), "Ep 3-4: the cook.docx");
  EXPECT_EQ(flow.editorFolderName(Editor::resolve), "Ep 3-4- the cook — DaVinci Resolve");
  ASSERT_TRUE(flow.mayExportXML());
  const auto out = r.rig.model.folder.path / "out";
  // An existing folder is replaced whole.
  const auto resolve = out / flow.editorFolderName(Editor::resolve);
  std::filesystem::create_directories(resolve);
  std::ofstream(resolve / "stale.txt") << "old";
  testing::checkEveryExport(testing::Exporter{[&] { return flow.wordFileName(); },
                                              [&](const std::filesystem::path& file) { flow.exportWord(file); },
                                              [&](Editor editor) { return flow.editorFolderName(editor); },
                                              [&](Editor editor, const std::filesystem::path& folder) {
                                                flow.exportXML(editor, folder);
                                              }},
                            *desktop, out, true);
  EXPECT_FALSE(r.rig.model.errorMessage) << *r.rig.model.errorMessage;
  EXPECT_FALSE(std::filesystem::exists(resolve / "stale.txt"));

  const auto word = runTool("/usr/bin/python3 -c " +
                            shellQuote("import sys, docx\nprint(docx.Document(sys.argv[1]).paragraphs[0].text)") + " " +
                            shellQuote((out / flow.wordFileName()).string()));
  EXPECT_EQ(word.output, "Ep 3/4: the cook\n");
  std::ifstream timeline(out / flow.editorFolderName(Editor::premiere) / "timeline.xml");
  const std::string text((std::istreambuf_iterator<char>(timeline)), {});
  EXPECT_NE(text.find("reference%20video.mov"), std::string::npos) << "the timeline refers to the copies";
  std::ifstream edl(resolve / "markers.edl");
  std::string first;
  std::getline(edl, first);
  EXPECT_EQ(first.rfind("TITLE: ", 0), 0u) << first;
}

}  // namespace
}  // namespace corvel::app
