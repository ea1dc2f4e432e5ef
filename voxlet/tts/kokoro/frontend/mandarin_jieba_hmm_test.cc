/*
 * Covers table parsing, the word search and agreement with an outside reference. Small hand-made
 * tables force particular paths through the search, such as all single characters or an exact tie.
 * The asset tables are then written back and compared byte for byte, and their cuts are compared
 * with those of Python's jieba. That last test needs python3 with jieba installed.
 */
#include "voxlet/tts/kokoro/frontend/mandarin_jieba_hmm.h"

#include <gtest/gtest.h>

#include <sstream>

#include "voxlet/tts/kokoro/frontend/frontend_text.h"
#include "voxlet/tts/kokoro/frontend/kokoro_test_support.h"

namespace voxlet::tts::kokoro {
namespace {

using Tables = MandarinJiebaHmmTables;

// An empty result means the tables were accepted; otherwise it is the loader's message.
std::string tableError(const std::string& start, const std::string& trans, const std::string& emit) {
  try {
    Tables(start, trans, emit);
  } catch (const Tables::LoadError& e) {
    return e.what();
  }
  return "";
}

TEST(MandarinJiebaHmmTablesTest, SizesAndCodePointsAreChecked) {
  std::string start(16, '\0'), trans(64, '\0');
  EXPECT_EQ(tableError(std::string(15, '\0'), trans, ""), "Jieba HMM table start has size 15 bytes, expected 16");
  EXPECT_EQ(tableError(start, "", ""), "Jieba HMM table trans has size 0 bytes, expected 64");
  EXPECT_EQ(tableError(start, trans, std::string(21, '\0')), "Jieba HMM table emit (size not a multiple of 20) is truncated");
  std::string record(20, '\0');
  // Code points are little-endian, so byte 2 carries the bits from 16 up.
  record[2] = 0x11;  // 0x110000
  EXPECT_EQ(tableError(start, trans, record), "Jieba HMM table emit codepoint U+110000 is truncated");
  record[2] = 0;
  record[0] = 0x00;
  // Byte 1 set to 0xD8 gives 0xD800, the first surrogate.
  record[1] = static_cast<char>(0xD8);
  EXPECT_EQ(tableError(start, trans, record), "Jieba HMM table emit codepoint U+D800 is truncated");
  EXPECT_EQ(tableError(start, trans, ""), "");
}

TEST(MandarinJiebaHmmTest, SearchEdgeCases) {
  Tables::Row flat{0, 0, 0, 0};
  // Every character scores best as a word of its own.
  MandarinJiebaHmm singles(Tables({-9, -9, -9, 0}, {flat, flat, flat, flat}, {{"甲", {-9, -9, -9, 0}}, {"乙", {-9, -9, -9, 0}}}));
  EXPECT_TRUE(singles.segment("").empty());
  EXPECT_EQ(singles.segment("甲"), (std::vector<std::string>{"甲"}));
  // Staying in single costs 0 at each step, while opening with begin already costs -9 from the
  // start row and -9 from the emission, so three separate words win.
  EXPECT_EQ(singles.segment("甲乙甲"), (std::vector<std::string>{"甲", "乙", "甲"}));
  // Equal end and single scores close a multi-character word.
  MandarinJiebaHmm tie(Tables({0, 0, 0, 0}, {flat, flat, flat, flat}, {}));
  // Both characters are unknown and all else is 0, so end and single finish equal. The tie goes to
  // end, whose predecessor is begin, and the labels begin, end form one word.
  EXPECT_EQ(tie.segment("甲乙"), (std::vector<std::string>{"甲乙"}));
  // Unknown characters still join back to the input.
  std::string joined;
  for (const auto& w : singles.segment("丙丁戊")) joined += w;
  EXPECT_EQ(joined, "丙丁戊");
}

class MandarinJiebaRealTest : public testing::ScratchFolderTest {};

TEST_F(MandarinJiebaRealTest, EncodedReproducesTheFiles) {
  auto dir = testing::mandarinAssets();
  auto tables = Tables::load(dir);
  auto [start, trans, emit] = tables.encoded();
  // Equality holds because floats survive the trip through double unchanged. For the emission file
  // it also requires records in ascending order without repeats.
  EXPECT_EQ(start, testing::readText(dir / "jieba_hmm_start.bin"));
  EXPECT_EQ(trans, testing::readText(dir / "jieba_hmm_trans.bin"));
  EXPECT_EQ(emit, testing::readText(dir / "jieba_hmm_emit.bin"));
}

// python3-jieba's own HMM cut of the same runs is the reference.
TEST_F(MandarinJiebaRealTest, SegmentsLikeJiebaOnTheCorpus) {
  MandarinJiebaHmm hmm(Tables::load(testing::mandarinAssets()));
  std::string corpus = testing::readText(testing::testdata("zh_sentences.txt"));
  // The script prints one line per input line, with words parted by spaces and blank lines kept,
  // so both streams can be read in step.
  std::string oracle = testing::runWithInput(
      "/usr/bin/python3 -c \"import sys, jieba.finalseg as f\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "    print(' '.join(f.__cut(line)) if line else '')\"",
      corpus, folder);
  ASSERT_FALSE(oracle.empty()) << "python3-jieba did not run";
  std::istringstream lines(corpus), expected(oracle);
  std::string line, want;
  int checked = 0;
  while (std::getline(lines, line) && std::getline(expected, want)) {
    // Skipped only after both lines have been read, which keeps the pairs aligned.
    if (line.empty()) continue;
    std::string got;
    for (const auto& w : hmm.segment(line)) got += (got.empty() ? "" : " ") + w;
    EXPECT_EQ(got, want) << line;
    ++checked;
  }
  // Without a minimum count, a reference that stopped early would pass after few comparisons.
  EXPECT_GE(checked, 20);
}

}  // namespace
}  // namespace voxlet::tts::kokoro
