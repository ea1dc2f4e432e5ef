#include "src/app/ui/notes/testing/notes_screenshots.h"

#include <QImage>
#include <gtest/gtest.h>

#include "build_paths.h"

namespace corvel::ui {
namespace {

// The pictures land in the build folder for people to look at.
TEST(NotesScreenshotsTest, WritesEveryViewInBothAppearances) {
  const auto folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  const auto files = testing::writeNotesScreenshots(folder);
  ASSERT_EQ(files.size(), 8u);
  for (const auto& file : files) {
    const QImage image(QString::fromStdString(file.string()));
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_GE(image.width(), 300) << file;
  }
}

}  // namespace
}  // namespace corvel::ui
