/*
 * Writes the full set of control pictures from scripted models, then loads each file again to
 * check that it is a readable image of a sensible width. One light and dark pair is compared as
 * well.
 */
#include "src/app/ui/controls/controls_screenshots.h"

#include <QImage>
#include <gtest/gtest.h>

#include "src/app/ui/controls/testing/scripted_controls_model.h"
#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "build_paths.h"

namespace corvel::ui {
namespace {

// The pictures land in the build folder for people to look at.
TEST(ControlsScreenshotsTest, WritesEveryControlInBothAppearances) {
  testing::ScratchFolder scratch;
  ControlsScreenshotSources sources;
  sources.model = [](int phase) -> std::unique_ptr<ControlsViewModel> {
    return testing::controlsStandIn(static_cast<PhaseKind>(phase));
  };
  sources.shellModel = [] { return testing::recordingStandIn(0, false); };
  sources.join = [](ControlsViewModel& c, ShellModel& s) {
    // The reference casts throw std::bad_cast if a source hands out another kind of model.
    testing::joinStandIns(dynamic_cast<testing::ScriptedControlsModel&>(c), dynamic_cast<testing::ScriptedShellModel&>(s));
  };
  sources.scratch = scratch.path();
  const std::filesystem::path folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  const auto files = writeControlsScreenshots(folder, sources);
  // Two looks of twelve: six toolbars, mixer, strip menu, headphones, speakers, sheet and main
  // window. A new picture changes this number.
  ASSERT_EQ(files.size(), 2u * 12u);
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GE(image.width(), 100) << file;
  }
  // Equal images would mean that the theme did not reach the strips.
  EXPECT_NE(QImage(QString::fromStdString((folder / "mixer-light.png").string())),
            QImage(QString::fromStdString((folder / "mixer-dark.png").string())));
}

}  // namespace
}  // namespace corvel::ui
