#include "src/app/ui/screenshots.h"

#include <QImage>
#include <gtest/gtest.h>

#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "build_paths.h"

namespace corvel::ui {
namespace {

// The pictures land in the build folder for people to look at.
TEST(ScreenshotsTest, WritesEveryViewInBothAppearances) {
  testing::ScratchFolder scratch;
  testing::MemoryKeyVault vault;
  ScreenshotSources sources;
  sources.recordingModel = [] { return testing::recordingStandIn(0, true); };
  sources.vault = &vault;
  sources.scratch = scratch.path();
  const std::filesystem::path folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  const auto files = writeScreenshots(folder, sources);
  ASSERT_EQ(files.size(), 8u);
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GE(image.width(), 400) << file;
  }
  // Light and dark differ.
  EXPECT_NE(QImage(QString::fromStdString((folder / "landing-light.png").string())),
            QImage(QString::fromStdString((folder / "landing-dark.png").string())));
}

}  // namespace
}  // namespace corvel::ui
