#include "src/app/app_shell_model.h"

#include <gtest/gtest.h>

#include "src/app/flows/testing/recording_desktop.h"
#include "src/app/testing/app_test_support.h"
#include "src/core/session/session.h"

namespace corvel::app {
namespace {

TEST(AppShellModel, TheViewsSeeTheModelsPhaseAndItsLaunchRunsWhenTheShellSays) {
  testing::AppHarness h;
  std::vector<std::function<void()>> deferred;
  AppShellModel shell(ui::Role::host, h.options(), [&](std::function<void()> work) { deferred.push_back(work); });
  EXPECT_EQ(shell.phase().get(), ui::PhaseKind::preparing);
  shell.launch();
  base::MainThread::runPending();
  EXPECT_FALSE(shell.model().launchFinished()) << "nothing runs before the shell's first frame";
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();
  ASSERT_TRUE(testing::waitFor([&] { return shell.model().launchFinished(); }));
  EXPECT_EQ(shell.phase().get(), ui::PhaseKind::ready);
  EXPECT_EQ(&shell.session(), &shell.model().session());
  ASSERT_EQ(shell.devices()->size(), 1u);

  for (int i = 0; i < 3; ++i) shell.model().setChannel(i, i);
  shell.startRecording();
  ASSERT_TRUE(testing::waitFor([&] { return shell.phase().get() == ui::PhaseKind::recording; }));
  // The input picker is held back while recording.
  shell.setSelectedDeviceID(std::nullopt);
  EXPECT_TRUE(shell.selectedDeviceID().get());
  ASSERT_TRUE(testing::waitFor([&] { return shell.clock().get() >= 2; }));
  shell.stopRecording();
  ASSERT_TRUE(testing::waitFor([&] {
    return shell.phase().get() == ui::PhaseKind::stopped && !shell.model().isBusyStartingOrStopping();
  }));
  EXPECT_TRUE(shell.hasPlayer());
  shell.model().flushSaves();
  EXPECT_EQ(shell.savedSessions().size(), 1u);
}

TEST(AppShellModel, VideoLineUpSearchMarksAndExportsAreTheModels) {
  testing::AppHarness h;
  h.engine->script = testing::scriptedWords(6, 1.0, 48000);
  AppShellModel shell(ui::Role::host, h.options());
  auto& m = shell.model();
  shell.launch();
  ASSERT_TRUE(testing::waitFor([&] { return m.launchFinished(); }));
  m.setDesktop(std::make_shared<testing::RecordingDesktop>());
  EXPECT_EQ(&shell.isLiningUp(), &m.isLiningUp());
  EXPECT_EQ(&shell.isSyncingFromCook(), &m.isSyncingFromCook());
  EXPECT_EQ(&shell.lineUpReport(), &m.lineUpReport());
  EXPECT_EQ(&shell.selectedVideoDeviceID(), &m.selectedVideoDeviceID());
  EXPECT_EQ(shell.canLineUp(), m.canLineUp());
  EXPECT_FALSE(shell.canMarkTake());

  for (int i = 0; i < 3; ++i) m.setChannel(i, i);
  shell.startRecording();
  ASSERT_TRUE(testing::waitFor([&] { return shell.phase().get() == ui::PhaseKind::recording; }));
  ASSERT_TRUE(testing::waitFor([&] { return m.session().get()->words()->size() >= 3 && shell.canMarkTake(); }));
  shell.markTake(core::TakeMark::Kind::stop);
  EXPECT_EQ(m.session().get()->takes()->size(), 1u);
  const int focus = shell.searchFocusToken().get();
  shell.requestSearchFocus();
  EXPECT_EQ(shell.searchFocusToken().get(), focus + 1) << "the search field's focus request is the model's";
  m.setSearchQuery("word1");
  EXPECT_EQ(shell.searchResults()->size(), 1u);
  shell.stopRecording();
  ASSERT_TRUE(testing::waitFor([&] {
    return shell.phase().get() == ui::PhaseKind::stopped && !m.isBusyStartingOrStopping();
  }));

  // The Word export asks where through the model's save panel.
  const auto docx = h.folder.path / "out" / "episode.docx";
  std::filesystem::create_directories(docx.parent_path());
  h.prompts->saveAnswers.push_back(docx);
  shell.exportWord();
  ASSERT_EQ(h.prompts->savePanels.size(), 1u);
  EXPECT_EQ(h.prompts->savePanels[0].fileType, "docx");
  EXPECT_EQ(h.prompts->savePanels[0].directory, m.folder().get());
  EXPECT_TRUE(std::filesystem::is_regular_file(docx));
  // A cancelled editor export writes nothing and reports nothing.
  shell.exportXML(ui::Editor::resolve);
  ASSERT_EQ(h.prompts->savePanels.size(), 2u);
  EXPECT_EQ(h.prompts->savePanels[1].message, "Choose where to save the DaVinci Resolve export folder");
  EXPECT_FALSE(m.errorMessage().get());
  // The Drive copy's confirmation is the prompts' modal alert.
  const auto drive = h.folder.path / "My Drive";
  std::filesystem::create_directories(drive);
  h.settings.set("googleDriveFolder", drive.string());
  ASSERT_TRUE(shell.canShareToGoogle());
  shell.shareToGoogleDocs();
  ASSERT_FALSE(h.prompts->alerts.empty());
  EXPECT_EQ(h.prompts->alerts.back().message, "Saved to Google Drive");
  EXPECT_FALSE(m.exportAlert().get());
  EXPECT_FALSE(m.errorMessage().get());
}

}  // namespace
}  // namespace corvel::app
