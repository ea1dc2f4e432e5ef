/*
 * Runs prepare() and cleanup() on small package trees built in a temporary folder and checks the
 * outcome on disk. The cases cover a tree without links, links on separate branches, a link back
 * up the tree and a link to nothing. The failing cases differ in the error raised: the cycle is a
 * QuillformError, the absent target a filesystem_error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "voxlet/decision/quillform/quillform_package.h"
#include "voxlet/decision/quillform/quillform_types.h"
#include "voxlet/testing/audio_fixtures.h"

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using voxlet::testing::TempFolder;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed when the statement ends and a following
  // read() sees the text.
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(QuillformPackage, WithoutLinksIsUsedInPlace) {
  TempFolder dir;
  write(dir / "m.mlpackage/Data/weights.bin", "w");
  const auto p = QuillformPackage::prepare(dir / "m.mlpackage");
  EXPECT_EQ(p.url, fs::canonical(dir / "m.mlpackage"));
  EXPECT_FALSE(p.temporaryDirectory);
  // Nothing temporary was made, so cleanup() must leave the caller's own files alone.
  p.cleanup();
  EXPECT_TRUE(fs::exists(dir / "m.mlpackage/Data/weights.bin"));

  // Reached through a link, but with none inside: the resolved path.
  fs::create_directory_symlink(dir / "m.mlpackage", dir / "alias.mlpackage");
  const auto viaLink = QuillformPackage::prepare(dir / "alias.mlpackage");
  EXPECT_EQ(viaLink.url, fs::canonical(dir / "m.mlpackage"));
  EXPECT_FALSE(viaLink.temporaryDirectory);
}

TEST(QuillformPackage, LinksAreReplacedByWhatTheyPointTo) {
  TempFolder dir;
  write(dir / "store/weights.bin", "the weights");
  write(dir / "shared/a.txt", "a");
  write(dir / "src.mlpackage/Manifest.json", "{}");
  fs::create_directories(dir / "src.mlpackage/Data/one");
  fs::create_directories(dir / "src.mlpackage/Data/two");
  fs::create_symlink(dir / "store/weights.bin", dir / "src.mlpackage/Data/weights.bin");
  fs::create_directory_symlink(dir / "shared", dir / "src.mlpackage/Data/one/s");
  fs::create_directory_symlink(dir / "shared", dir / "src.mlpackage/Data/two/s");
  // The package is passed by this alias, to show that the copy is named after the given path, not
  // after src.mlpackage.
  fs::create_directory_symlink(dir / "src.mlpackage", dir / "Named.mlpackage");

  const auto p = QuillformPackage::prepare(dir / "Named.mlpackage");
  ASSERT_TRUE(p.temporaryDirectory);
  EXPECT_EQ(p.url, *p.temporaryDirectory / "Named.mlpackage");
  EXPECT_FALSE(fs::is_symlink(p.url / "Data/weights.bin"));
  EXPECT_EQ(read(p.url / "Data/weights.bin"), "the weights");
  EXPECT_EQ(read(p.url / "Manifest.json"), "{}");
  // The same folder through two links on different branches: two copies.
  EXPECT_EQ(read(p.url / "Data/one/s/a.txt"), "a");
  EXPECT_EQ(read(p.url / "Data/two/s/a.txt"), "a");
  EXPECT_FALSE(fs::is_symlink(p.url / "Data/one/s"));
  p.cleanup();
  EXPECT_FALSE(fs::exists(*p.temporaryDirectory));
  p.cleanup();  // twice is harmless
}

TEST(QuillformPackage, ALinkBackToAnAncestorIsACycle) {
  TempFolder dir;
  write(dir / "loop.mlpackage/Data/w.bin", "w");
  fs::create_directory_symlink(dir / "loop.mlpackage", dir / "loop.mlpackage/Data/back");
  // Copies go to a temporary folder of this test's own.
  TempFolder tmp;
  // On POSIX temp_directory_path() reads TMPDIR, so an empty folder set there shows whether a
  // failed prepare() left anything behind.
  const char* saved = std::getenv("TMPDIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  try {
    QuillformPackage::prepare(dir / "loop.mlpackage");
    FAIL();
  } catch (const QuillformError& e) {
    EXPECT_EQ(e, QuillformError::invalidModel("Package contains a symbolic-link cycle"));
    EXPECT_STREQ(e.what(), "Invalid QUILLFORM model: Package contains a symbolic-link cycle");
  }
  // The copy root was removed.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  if (saved) ::setenv("TMPDIR", saved, 1);
  else ::unsetenv("TMPDIR");
}

TEST(QuillformPackage, ADanglingLinkIsTheFileSystemsError) {
  TempFolder dir;
  write(dir / "m.mlpackage/a.txt", "a");
  fs::create_symlink(dir / "nowhere", dir / "m.mlpackage/b.txt");
  // The scan sees b.txt as a link, so a copy starts and canonical() throws on the absent target.
  // On the next line canonical() throws at once, as the package itself does not exist.
  EXPECT_THROW(QuillformPackage::prepare(dir / "m.mlpackage"), fs::filesystem_error);
  EXPECT_THROW(QuillformPackage::prepare(dir / "missing.mlpackage"), fs::filesystem_error);
}

}  // namespace
}  // namespace voxlet
