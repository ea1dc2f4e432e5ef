/*
 * Checks the repository table as a whole and then a few cases by name. The main test walks all
 * cases and compares the accessors with each other, so most mistakes in a new row show up without
 * a test of its own. The totals at its end are fixed numbers and have to be updated with the
 * table.
 */
#include "voxlet/repo.h"

#include <gtest/gtest.h>

#include <set>

namespace voxlet {
namespace {

TEST(RepoTest, RawValuesMatchExactly) {
  EXPECT_EQ(Repo::fromRawValue("Voxworks/silero-vad-coreml"), Repo(Repo::vad));
  for (const char* text : {"voxworks/silero-vad-coreml", "Voxworks/silero-vad-coreml/", "silero-vad-coreml", "",
                           " Voxworks/silero-vad-coreml"}) {
    EXPECT_EQ(Repo::fromRawValue(text), std::nullopt) << text;
  }
}

TEST(RepoTest, EveryCaseKeepsTheTableRules) {
  const auto& all = Repo::allCases();
  ASSERT_EQ(all.size(), 43u);
  EXPECT_EQ(all[0], Repo::quillform);
  EXPECT_EQ(all[1], Repo::vad);
  EXPECT_EQ(all[2], Repo::parakeetV3);
  int withSubPath = 0, renamed = 0;
  std::set<std::string> folders;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Repo r = all[i];
    SCOPED_TRACE(r.rawValue());
    // Catches a row out of enum order, which would make the accessors read a neighbour's names.
    EXPECT_EQ(static_cast<std::size_t>(r.value()), i);
    EXPECT_EQ(Repo::fromRawValue(r.rawValue()), r);
    EXPECT_EQ(r.rawValue(), "Voxworks/" + r.name());
    if (auto sub = r.subPath()) {
      ++withSubPath;
      EXPECT_EQ(r.remotePath().rfind("Voxworks/", 0), 0u);
      // Only the shared front part is compared, since the end of the raw value may differ from the
      // subfolder, as in the nemotronStreaming cases.
      EXPECT_EQ(r.rawValue().rfind(r.remotePath() + "/", 0), 0u);
    } else {
      EXPECT_EQ(r.remotePath(), r.rawValue());
    }
    if (r.folderName() != r.name()) ++renamed;
    // The insert reports false for a folder already taken by an earlier case.
    EXPECT_TRUE(folders.insert(r.folderName()).second);
    EXPECT_EQ(r.revision() == "main", r != Repo::diarizer);
  }
  EXPECT_EQ(withSubPath, 17);
  EXPECT_EQ(renamed, 18);
}

TEST(RepoTest, SubfolderAndRenamedCases) {
  Repo eou = Repo::parakeetEou320;
  EXPECT_EQ(eou.remotePath(), "Voxworks/parakeet-realtime-eou-120m-coreml");
  EXPECT_EQ(eou.subPath(), "320ms");
  EXPECT_EQ(eou.folderName(), "parakeet-eou-streaming/320ms");
  EXPECT_EQ(eou.name(), "parakeet-realtime-eou-120m-coreml/320ms");
  EXPECT_EQ(Repo(Repo::nemotronStreaming560).subPath(), "nemotron_coreml_560ms");
  EXPECT_EQ(Repo(Repo::kokoro).folderName(), "kokoro");
  EXPECT_EQ(Repo(Repo::ruzuzaVav).folderName(), "kokoro-82m-coreml/ANE");
  EXPECT_EQ(Repo(Repo::kokoro).remotePath(), Repo(Repo::ruzuzaVav).remotePath());
  EXPECT_EQ(Repo(Repo::styletts2).subPath(), "iteration_3/compiled");
  std::string pinned = Repo(Repo::diarizer).revision();
  // A full commit hash has 40 hex digits; without the length check an empty string would pass the
  // next test.
  ASSERT_EQ(pinned.size(), 40u);
  EXPECT_EQ(pinned.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace voxlet
