/*
 * Puts pictures made by ffmpeg on the strips of a scratch model and checks the strip's file name,
 * the file in the photo folder and the picture read back. The stored files are measured by
 * ffprobe, apart from the code under test. The last test checks the size calculation by itself,
 * without files.
 */
#include "src/app/flows/strip_photos.h"

#include <gtest/gtest.h>

#include <fstream>

#include "src/app/flows/testing/flow_test_model.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::app {
namespace {

using core::testing::runTool;
using core::testing::shellQuote;
using testing::FlowTestModel;
namespace fs = std::filesystem;

class StripPhotosTest : public ::testing::Test {
 protected:
  StripPhotosTest() : photos(model.hooks(), model.folder.path / "Photos") {}

  // The name is built from size and extension, so asking for the same picture twice overwrites the
  // file (-y) and gives the same path.
  fs::path picture(int width, int height, const std::string& extension = "png") {
    const auto file = model.folder.path / ("in-" + std::to_string(width) + "x" + std::to_string(height) + "." + extension);
    // RGB from the source on, so that odd sizes stay odd.
    const auto made = runTool("ffmpeg -v error -f lavfi -i color=c=orange:s=" + std::to_string(width) + "x" +
                              std::to_string(height) + ",format=rgb24 -frames:v 1 -y " + shellQuote(file.string()));
    EXPECT_EQ(made.status, 0) << made.output;
    return file;
  }
  std::pair<int, int> storedSize(int strip) {
    const auto name = model.strips[static_cast<std::size_t>(strip)].photo;
    EXPECT_TRUE(name);
    const auto probe = runTool("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                               shellQuote((photos.folder() / name.value_or("")).string()));
    EXPECT_EQ(probe.output.rfind("mjpeg,", 0), 0u) << probe.output;
    int w = 0, h = 0;
    // The line looks like "mjpeg,640,480". If it does not match, the sizes stay 0 and the caller's
    // comparison fails as well.
    std::sscanf(probe.output.c_str(), "mjpeg,%d,%d", &w, &h);
    return {w, h};
  }

  // Must stay above photos: members are built in this order, and photos takes its hooks and its
  // folder from the model.
  FlowTestModel model;
  StripPhotos photos;
};

TEST_F(StripPhotosTest, PicturesAreScaledDownToAJPEGOfAtMost640) {
  struct Case {
    int width, height, storedWidth, storedHeight;
  };
  // The longer side sets the scale: 4000 to 640 is 0.16, and 3000 × 0.16 = 480. For 1000 × 333 it
  // is 0.64, and 213.12 becomes 213. 300 × 200 already fits and is not enlarged.
  for (const auto& c : {Case{4000, 3000, 640, 480}, Case{3000, 4000, 480, 640}, Case{300, 200, 300, 200},
                        Case{1000, 333, 640, 213}}) {
    photos.setPhoto(picture(c.width, c.height), 0);
    EXPECT_FALSE(model.errorMessage);
    EXPECT_EQ(storedSize(0), std::make_pair(c.storedWidth, c.storedHeight)) << c.width << "x" << c.height;
    const auto image = photos.photo(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.storedWidth);
    EXPECT_EQ(image->rgba.size(), static_cast<std::size_t>(c.storedWidth) * c.storedHeight * 4);
  }
  // One save for each of the four cases, which all go to strip 0.
  EXPECT_EQ(model.stripSaves, 4);
  EXPECT_EQ(std::distance(fs::directory_iterator(photos.folder()), fs::directory_iterator()), 1)
      << "each replaced picture's file is deleted";
}

TEST_F(StripPhotosTest, TheSameFileTwiceGivesTwoFilesAndAJPEGSourceWorksToo) {
  const auto source = picture(64, 48, "jpg");
  photos.setPhoto(source, 0);
  photos.setPhoto(source, 1);
  ASSERT_TRUE(model.strips[0].photo && model.strips[1].photo);
  // The name does not depend on the source, so removing the picture of one strip cannot take away
  // the other's file.
  EXPECT_NE(*model.strips[0].photo, *model.strips[1].photo);
  EXPECT_EQ(model.strips[0].photo->size(), 40u);  // 36 characters of UUID and ".jpg"
  EXPECT_EQ(model.strips[0].photo->substr(36), ".jpg");
}

TEST_F(StripPhotosTest, ATextFileLeavesTheStripAndSaysWhy) {
  photos.setPhoto(picture(64, 48), 2);
  const auto before = model.strips;
  const auto text = model.folder.path / "notes.txt";
  std::ofstream(text) << "not a picture";
  photos.setPhoto(text, 2);
  EXPECT_EQ(model.errorMessage, "Couldn't use that picture: It isn't an image file Corvel can read.");
  EXPECT_EQ(model.strips, before);
  // Nothing has asked for this strip's picture yet, so it is not in memory: this reads the file
  // and shows that the failed import did not delete it.
  EXPECT_TRUE(photos.photo(2));
}

TEST_F(StripPhotosTest, RemovingAndLosingPictures) {
  EXPECT_FALSE(photos.photo(0)) << "no picture";
  photos.setPhoto(picture(64, 48), 0);
  const auto file = photos.folder() / *model.strips[0].photo;
  ASSERT_TRUE(photos.photo(0));
  // Kept in memory: a second read does not need the file.
  fs::remove(file);
  EXPECT_TRUE(photos.photo(0));

  photos.setPhoto(picture(32, 32), 1);
  fs::remove(photos.folder() / *model.strips[1].photo);
  // A second object starts with an empty cache and so has to go to the disk, where the file is
  // missing.
  StripPhotos fresh(model.hooks(), photos.folder());
  EXPECT_FALSE(fresh.photo(1)) << "a strip whose file has gone shows nothing";

  // The file was deleted above, so this also shows that removing works without it and drops the
  // picture from memory.
  photos.removePhoto(0);
  EXPECT_FALSE(model.strips[0].photo);
  EXPECT_FALSE(photos.photo(0));
}

TEST_F(StripPhotosTest, AViewerShowsTheHostsPictures) {
  // Two pixels of four bytes each make the 8 bytes.
  auto host = std::make_shared<const PhotoImage>(PhotoImage{2, 1, std::vector<std::uint8_t>(8, 255)});
  StripPhotos viewer(model.hooks(), photos.folder(), [host] { return std::vector<StripPhotos::Photo>{host, nullptr}; });
  // Set after the viewer was built: the hook is asked again at each call of photo().
  model.viewer = true;
  EXPECT_EQ(viewer.photo(0), host);
  EXPECT_FALSE(viewer.photo(1));
  EXPECT_FALSE(viewer.photo(2)) << "beyond the host's pictures";
}

TEST(PhotoFiles, ScaledSizes) {
  EXPECT_EQ(PhotoFiles::scaledSize(4000, 3000), std::make_pair(640, 480));
  EXPECT_EQ(PhotoFiles::scaledSize(1000, 333), std::make_pair(640, 213));
  EXPECT_EQ(PhotoFiles::scaledSize(640, 640), std::make_pair(640, 640));
  // 5000 to 640 is a scale of 0.128, which leaves 0.128 of the single column and gives 0. The
  // calculation has no lower limit of 1, so a caller has to expect a side of 0.
  EXPECT_EQ(PhotoFiles::scaledSize(1, 5000), std::make_pair(0, 640));
}

}  // namespace
}  // namespace corvel::app
