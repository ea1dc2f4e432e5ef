/*
 * Tests how shoot folders are named and created, using real files in a temporary folder.
 * localDate() gives dates whose local month and day are known, so the expected names hold in
 * whatever time zone the test runs. The make() tests cover a template with and without the
 * sessions folder, a missing template, an existing folder and a plain file in the way.
 */
#include "src/core/session/shoot_maker.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "src/core/testing/temp_folder.h"

namespace corvel::core {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

base::Date localDate(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;
  // -1 lets mktime() work out daylight saving itself; together with the noon hour this keeps the
  // result on the wanted day.
  t.tm_isdst = -1;
  return base::Date::fromUnixSeconds(static_cast<double>(std::mktime(&t)));
}

TEST(ShootMaker, Names) {
  EXPECT_EQ(ShootMaker::name(localDate(2024, 3, 7)), "Podcast_03_07");
  EXPECT_EQ(ShootMaker::name(localDate(2025, 12, 25)), "Podcast_12_25");
  const base::Date day = localDate(2024, 3, 7);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Show: Ep/1  ", "Show- Ep-1"}, {"..Archive", "Archive"}, {"", "Podcast_03_07"},
      {"...", "Podcast_03_07"},         {"   ", "Podcast_03_07"}, {". . x", ". x"}, {"a.b", "a.b"}};
  // Only dots at the very start go, so "a.b" is unchanged, and names made of nothing but dots or
  // spaces fall back to the date.
  for (const auto& [typed, folder] : cases) EXPECT_EQ(ShootMaker::folderName(typed, day), folder) << typed;
  EXPECT_EQ(ShootMaker::templateFolder().filename(), "00_Example Project");
}

TEST(ShootMaker, MakeCopiesTheTemplateAndAddsTheSessionsFolder) {
  TempFolder tmp;
  const fs::path tmpl = tmp.path / "template";
  fs::create_directories(tmpl / "01_Footage");
  std::ofstream(tmpl / "01_Footage" / "readme.txt") << "hi";
  const fs::path shoot = ShootMaker::make(tmp.path, "Ep 1", tmpl);
  EXPECT_EQ(shoot, tmp.path / "Ep 1");
  EXPECT_TRUE(fs::is_regular_file(shoot / "01_Footage" / "readme.txt"));
  EXPECT_TRUE(fs::is_directory(shoot / "04_Project Files" / "05_Corvel"));

  // A template that already holds the sessions folder.
  fs::create_directories(tmpl / "04_Project Files" / "05_Corvel");
  EXPECT_TRUE(fs::is_directory(ShootMaker::make(tmp.path, "Ep 2", tmpl) / "04_Project Files" / "05_Corvel"));

  // No template: only the sessions folder.
  const fs::path bare = ShootMaker::make(tmp.path, "Ep 3", tmp.path / "missing");
  // The two entries are "04_Project Files" and the "05_Corvel" inside it.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(bare), fs::recursive_directory_iterator()), 2);
}

TEST(ShootMaker, AnExistingFolderIsReopenedUnchanged) {
  TempFolder tmp;
  fs::create_directories(tmp.path / "Existing");
  // The template given here exists, so the folder could not stay empty if make() copied it or
  // added the sessions folder.
  const fs::path again = ShootMaker::make(tmp.path, "Existing", tmp.path);
  EXPECT_EQ(again, tmp.path / "Existing");
  EXPECT_TRUE(fs::is_empty(again));
  const base::Date day = localDate(2024, 5, 1);
  const fs::path first = ShootMaker::make(tmp.path, tmp.path / "nope", day);
  // The second call derives the same name from the day and finds the folder the first one made.
  EXPECT_EQ(ShootMaker::make(tmp.path, tmp.path / "nope", day), first);
}

TEST(ShootMaker, APlainFileOfTheNameIsNotAShootFolder) {
  TempFolder tmp;
  std::ofstream(tmp.path / "Taken") << "not a folder";
  EXPECT_THROW(ShootMaker::make(tmp.path, "Taken", tmp.path / "missing"), fs::filesystem_error);
  EXPECT_TRUE(fs::is_regular_file(tmp.path / "Taken"));
}

}  // namespace
}  // namespace corvel::core
