/*
 * Takes one AppShellModel from launch through recording to stop, checking that what the views read
 * from the shell follows the AppModel inside it.
 */
#include "src/app/app_shell_model.h"

#include <gtest/gtest.h>

#include "src/app/testing/app_test_support.h"

namespace corvel::app {
namespace {

TEST(AppShellModel, TheViewsSeeTheModelsPhaseAndItsLaunchRunsWhenTheShellSays) {
  testing::AppHarness h;
  std::vector<std::function<void()>> deferred;
  // The callback only stores the launch work, so the test decides when it runs.
  AppShellModel shell(ui::Role::host, h.options(), [&](std::function<void()> work) { deferred.push_back(work); });
  EXPECT_EQ(shell.phase().get(), ui::PhaseKind::preparing);
  shell.launch();
  // Draining the main thread first shows that the launch waits for the stored callback and is not
  // merely queued here.
  base::MainThread::runPending();
  EXPECT_FALSE(shell.model().launchFinished()) << "nothing runs before the shell's first frame";
  ASSERT_EQ(deferred.size(), 1u);
  deferred[0]();
  ASSERT_TRUE(testing::waitFor([&] { return shell.model().launchFinished(); }));
  EXPECT_EQ(shell.phase().get(), ui::PhaseKind::ready);
  // Comparing addresses proves the shell hands out the model's own session, not a copy.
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
  // Both conditions are needed, since the phase alone does not show that the model has finished
  // stopping.
  ASSERT_TRUE(testing::waitFor([&] {
    return shell.phase().get() == ui::PhaseKind::stopped && !shell.model().isBusyStartingOrStopping();
  }));
  EXPECT_TRUE(shell.hasPlayer());
  // Flushes pending saves before the saved sessions are counted.
  shell.model().flushSaves();
  EXPECT_EQ(shell.savedSessions().size(), 1u);
}

}  // namespace
}  // namespace corvel::app
