#include "src/app/ui/views/testing/view_screenshots.h"

#include <QImage>
#include <gtest/gtest.h>

#include "build_paths.h"

namespace corvel::ui {
namespace {

// The pictures land in the build folder for people to look at.
TEST(ViewScreenshotsTest, WritesEveryViewInBothAppearances) {
  const std::filesystem::path folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  const auto files = testing::writeViewScreenshots(folder);
  ASSERT_EQ(files.size(), 12u);
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GE(image.width(), 400) << file;
  }
}

}  // namespace
}  // namespace corvel::ui
