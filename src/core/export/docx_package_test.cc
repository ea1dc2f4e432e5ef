/*
 * Checks escape(), the fixed parts and writePackage(), using the system's own tools: xmllint
 * judges the XML, and unzip and zipinfo read the finished archive. Each writePackage() test works
 * in a scratch folder and names the temporary directory itself, so hasWorkingFolder() can tell
 * whether the working folder was removed. The failure tests bring about a failure at a different
 * stage each, from writing the parts to the final replacement, and then look at what is left at
 * the destination.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "src/core/export/docx_exporter.h"
#include "src/core/testing/tool_runner.h"

namespace corvel::core {
namespace {

using testing::ScratchFolder;
using testing::runTool;
using testing::shellQuote;

// The last case has two-, three- and four-byte characters, which must come through unchanged.
TEST(DocxEscape, SpecialCharactersBecomeEntitiesAndLineBreaksStay) {
  EXPECT_EQ(DocxExporter::escape(""), "");
  EXPECT_EQ(DocxExporter::escape("a\"b&c'd<e>f"), "a&quot;b&amp;c&apos;d&lt;e&gt;f");
  EXPECT_EQ(DocxExporter::escape("tab\there\nline\rend"), "tab\there\nline\rend");
  EXPECT_EQ(DocxExporter::escape("Kraków — 東京 🎙️"), "Kraków — 東京 🎙️");
}

// Forbidden characters vanish, whereas bytes that aren't UTF-8 leave one U+FFFD for the whole bad
// sequence: the overlong slash is two bytes and the value above U+10FFFF four, yet each gives a
// single replacement.
TEST(DocxEscape, CharactersXmlForbidsNeverGetThrough) {
  // Several inputs are split into two literals because a hex escape takes in all hex digits that
  // follow, and the letter b would be read as one. The NUL case passes its length, since the
  // string would otherwise end at the zero byte.
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"NUL", std::string("a\0b", 3), "ab"},
      {"form feed", "a\fb", "ab"},
      {"escape", "a\x1b[0mb", "a[0mb"},
      {"U+FFFE", "a\xEF\xBF\xBE" "b", "ab"},
      {"U+FFFF", "a\xEF\xBF\xBF" "b", "ab"},
      {"lone high surrogate", "a\xED\xA0\x80" "b", "ab"},
      {"lone low surrogate", "a\xED\xB0\x80" "b", "ab"},
      {"stray continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated sequence", "a\xE6\x9D", "a\xEF\xBF\xBD"},
      {"overlong slash", "a\xC0\xAF" "b", "a\xEF\xBF\xBD" "b"},
      {"above U+10FFFF", "a\xF4\x90\x80\x80", "a\xEF\xBF\xBD"},
      {"DEL is allowed", "a\x7F" "b", "a\x7F" "b"},
  };
  ScratchFolder scratch("escape");
  for (const auto& c : cases) {
    const std::string escaped = DocxExporter::escape(c.input);
    EXPECT_EQ(escaped, c.expected) << c.name;
    // The text is placed both in an attribute and in an element, as escape() serves both and the
    // quote matters only in the first.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"" + escaped + "\">" + escaped + "</r>";
    const auto lint = testing::xmllint(scratch.path() / "escaped.xml", doc);
    EXPECT_EQ(lint.status, 0) << c.name << ": " << lint.output;
  }
}

TEST(DocxPackage, FixedPartsAreWellFormed) {
  ScratchFolder scratch("fixed-parts");
  for (const std::string* part : {&DocxExporter::contentTypes(), &DocxExporter::packageRelationships(),
                                  &DocxExporter::documentRelationships(), &DocxExporter::styles()}) {
    // rfind() with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(part->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<", 0), 0u);
    // The declaration's own line break is at index 55, so a search from 60 finds only a break
    // within the tree.
    EXPECT_EQ(part->find('\n', 60), std::string::npos) << "the tree stands on one line";
    const auto lint = testing::xmllint(scratch.path() / "part.xml", *part);
    EXPECT_EQ(lint.status, 0) << lint.output;
  }
}

// The fixed parts are the real ones. The other three are the smallest XML that will do, because
// packaging doesn't interpret the text. Every name that runZip() gives to zip is covered.
std::vector<DocxExporter::PackagePart> sampleParts() {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  return {
      {"[Content_Types].xml", DocxExporter::contentTypes()},
      {"_rels/.rels", DocxExporter::packageRelationships()},
      {"word/_rels/document.xml.rels", DocxExporter::documentRelationships()},
      {"word/styles.xml", DocxExporter::styles()},
      {"word/document.xml", declaration + "<w:document xmlns:w=\"urn:w\"/>"},
      {"word/comments.xml", declaration + "<w:comments xmlns:w=\"urn:w\"></w:comments>"},
      {"docProps/core.xml", declaration + "<cp:coreProperties xmlns:cp=\"urn:cp\"/>"},
  };
}

// Looks only at the folder's direct entries, which is where writePackage() puts its working
// folder, and goes by the name prefix. The folder itself must exist.
bool hasWorkingFolder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("docx-", 0) == 0) return true;
  }
  return false;
}

// An old file stands at the destination, so this also covers replacing one.
TEST(DocxPackage, ArchiveListsContentTypesFirstAndExactlyTheParts) {
  ScratchFolder scratch("package");
  const auto temp = scratch.path() / "tmp";
  std::filesystem::create_directories(temp);
  const auto destination = scratch.path() / "Interview.docx";
  testing::writeText(destination, "the old file");

  DocxExporter::writePackage(sampleParts(), destination, "/usr/bin/zip", temp);

  // -Z1 prints one entry name per line, in archive order.
  const auto listing = runTool("unzip -Z1 " + shellQuote(destination.string()));
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::vector<std::string> files;
  std::string line;
  for (char c : listing.output) {
    if (c != '\n') {
      line += c;
      continue;
    }
    // zip -r also stores entries for the folders, with names ending in a slash. They aren't parts
    // and are left out.
    if (!line.empty() && line.back() != '/') files.push_back(line);
    line.clear();
  }
  ASSERT_FALSE(files.empty());
  // Has to come before the sort, which would put this name first in any case, since "[" sorts
  // before "_" and the small letters.
  EXPECT_EQ(files.front(), "[Content_Types].xml");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                             "word/_rels/document.xml.rels", "word/comments.xml",
                                             "word/document.xml", "word/styles.xml"}));
  // -X: no extra attribute fields on any entry.
  const auto details = runTool("zipinfo -v " + shellQuote(destination.string()) + " | grep 'length of extra field'");
  // Makes sure that grep found something; on empty output the next check would pass without
  // proving anything.
  EXPECT_EQ(details.output.find("length of extra field:") != std::string::npos, true);
  // No digit from 1 to 9 means that every length listed is 0.
  EXPECT_EQ(details.output.find_first_of("123456789"), std::string::npos) << details.output;
  // The parts come back byte for byte.
  const auto styles = runTool("unzip -p " + shellQuote(destination.string()) + " word/styles.xml");
  EXPECT_EQ(styles.output, DocxExporter::styles());
  EXPECT_FALSE(hasWorkingFolder(temp));
}

// The old file must survive with its contents, and the exit status must reach both status() and
// the message.
TEST(DocxPackage, ZipFailureKeepsTheOldFileAndNamesTheStatus) {
  ScratchFolder scratch("zip-fails");
  const auto temp = scratch.path() / "tmp";
  std::filesystem::create_directories(temp);
  const auto fakeZip = scratch.path() / "zip";
  // This script creates no archive and only exits with 12, so the status check has to stop the
  // export before out.docx is read.
  testing::writeText(fakeZip, "#!/bin/sh\nexit 12\n");
  // Without the execute permission the launch itself would fail, with a different exception.
  std::filesystem::permissions(fakeZip, std::filesystem::perms::owner_all);
  const auto destination = scratch.path() / "Interview.docx";
  testing::writeText(destination, "the old file");

  try {
    DocxExporter::writePackage(sampleParts(), destination, fakeZip, temp);
    // Reached only if writePackage() returns normally.
    FAIL() << "a failing zip must fail the export";
  } catch (const DocxExporter::ExportError& error) {
    EXPECT_EQ(error.kind(), DocxExporter::ExportError::Kind::zipFailed);
    EXPECT_EQ(error.status(), 12);
    EXPECT_STREQ(error.what(), "Couldn't package the Word file (zip exited with 12).");
  }
  EXPECT_EQ(testing::readText(destination), "the old file");
  EXPECT_FALSE(hasWorkingFolder(temp));
}

// ExportError isn't a std::system_error, so the expected type tells a failed launch from a zip
// that ran and failed. The parts are already written by then, which is why the working folder is
// checked as well.
TEST(DocxPackage, MissingZipIsALaunchError) {
  ScratchFolder scratch("no-zip");
  const auto destination = scratch.path() / "Interview.docx";
  EXPECT_THROW(DocxExporter::writePackage(sampleParts(), destination, scratch.path() / "no-such-zip", scratch.path()),
               std::system_error);
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_FALSE(hasWorkingFolder(scratch.path()));
}

TEST(DocxPackage, DestinationThatCannotBeReplacedKeepsTheOldFile) {
  // A failed move must never lose the file that was there before.
  ScratchFolder scratch("bad-destination");
  const auto temp = scratch.path() / "tmp";
  std::filesystem::create_directories(temp);
  const auto destination = scratch.path() / "Interview.docx";
  // Here zip succeeds and only the last step fails, because a rename can't put a file over a
  // folder.
  std::filesystem::create_directories(destination / "inside");  // a folder cannot be replaced by a file
  EXPECT_THROW(DocxExporter::writePackage(sampleParts(), destination, "/usr/bin/zip", temp), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(destination / "inside"));
  EXPECT_FALSE(hasWorkingFolder(temp));
  // The new file is first written beside the destination, so this also shows that no partial copy
  // stays there after the failed rename.
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    EXPECT_TRUE(entry.path() == temp || entry.path() == destination) << "left behind: " << entry.path();
  }
}

TEST(DocxPackage, PackageMadeOnAnotherFileSystemReplacesTheDestination) {
  // The working folder may live on another file system than the destination
  // (a tmpfs /tmp is common), where a rename across them fails.
  struct stat shm {};
  struct stat tmp {};
  // Equal device numbers mean one file system, where the test would prove nothing; it is skipped
  // then, and also if either folder can't be examined.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(std::filesystem::temp_directory_path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "needs a second file system: /dev/shm and the temp folder are on one";
  }
  ScratchFolder scratch("cross-device");
  // Takes over the scratch folder's name to stay apart from other entries in /dev/shm.
  const auto temp = std::filesystem::path("/dev/shm") / scratch.path().filename();
  std::filesystem::create_directories(temp);
  const auto destination = scratch.path() / "Interview.docx";
  testing::writeText(destination, "the old file");
  DocxExporter::writePackage(sampleParts(), destination, "/usr/bin/zip", temp);
  EXPECT_EQ(runTool("unzip -Z1 " + shellQuote(destination.string())).output.rfind("[Content_Types].xml\n", 0), 0u);
  EXPECT_FALSE(hasWorkingFolder(temp));
  // This folder lies outside the scratch folder, so the test removes it itself.
  std::filesystem::remove_all(temp);
}

TEST(DocxPackage, UnwritableWorkingFolderFailsBeforeZip) {
  ScratchFolder scratch("unwritable");
  const auto destination = scratch.path() / "Interview.docx";
  testing::writeText(destination, "the old file");
  const auto notAFolder = scratch.path() / "file";
  testing::writeText(notAFolder, "x");
  // A regular file stands where the temporary directory should be, so creating the first part's
  // folder fails and zip is never started. The expected type is the narrower filesystem_error,
  // which a failed launch would not throw.
  EXPECT_THROW(DocxExporter::writePackage(sampleParts(), destination, "/usr/bin/zip", notAFolder),
               std::filesystem::filesystem_error);
  EXPECT_EQ(testing::readText(destination), "the old file");
}

}  // namespace
}  // namespace corvel::core
