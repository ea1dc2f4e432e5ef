/*
 * Checks the URL encoding against exact expected strings, and the file name taken from paths with
 * and without a trailing slash.
 */
#include "src/core/export/file_url.h"

#include <gtest/gtest.h>

namespace corvel::core {
namespace {

TEST(FileURL, PercentEncodesWhatAUrlPathCannotHold) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/path/video.mov", "file:///path/video.mov"},
      {"/Shows/Ep 1 #2/audio.m4a", "file:///Shows/Ep%201%20%232/audio.m4a"},
      {"/Gäste/東京?.m4a", "file:///G%C3%A4ste/%E6%9D%B1%E4%BA%AC%3F.m4a"},
      {"/a/b&c (1)/x%y.mov", "file:///a/b&c%20(1)/x%25y.mov"},
      {"/a/./b/../c.mov", "file:///a/c.mov"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileURL(c.path), c.url) << c.path;
  // The absolute form depends on the working directory, so only the prefix is compared; the third
  // slash shows the path was made absolute.
  EXPECT_EQ(fileURL("relative.m4a").rfind("file:///", 0), 0u);
}

TEST(FileURL, LastPathComponentNamesTheFile) {
  EXPECT_EQ(lastPathComponent("/Shows/Ep 1/audio.m4a"), "audio.m4a");
  EXPECT_EQ(lastPathComponent("/Shows/Ep 1/"), "Ep 1");
}

}  // namespace
}  // namespace corvel::core
