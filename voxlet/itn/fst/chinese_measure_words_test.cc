// 两 and 二 by the rule of Mandarin, with measure words drawn from CC-CEDICT
// (every one-character word the dictionary defines as a "classifier for"
// something), none of them on a list of the grammar's: a count says 两
// before a measure word ("买了两本"), an ordinal says 二 after 第 ("第二轮"),
// and so do years, decimals and fractions.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

// The quoted string at `at` (which holds its opening quote); `at` moves past
// its closing quote.
std::string quoted(const std::string& s, std::size_t& at) {
  std::string out;
  for (++at; at < s.size() && s[at] != '"'; ++at) {
    if (s[at] == '\\' && at + 1 < s.size()) ++at;
    out += s[at];
  }
  ++at;
  return out;
}

// The dictionary's rows are ["traditional","simplified","pinyin",["sense", ...],...].
std::vector<std::string> measure_words() {
  std::ifstream in(VOXLET_CEDICT);
  EXPECT_TRUE(in.good()) << "cannot read " << VOXLET_CEDICT << " (scripts/fetch-kokoro-data fetches it)";
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string s = buf.str();
  std::set<std::string> out;
  for (std::size_t at = s.find("[\""); at != std::string::npos; at = s.find("[\"", at)) {
    ++at;
    quoted(s, at);
    if (s.compare(at, 2, ",\"") != 0) continue;
    ++at;
    const std::string simplified = quoted(s, at);
    if (s.compare(at, 2, ",\"") != 0) continue;
    ++at;
    quoted(s, at);
    if (s.compare(at, 2, ",[") != 0) continue;
    at += 2;
    bool classifier = false;
    while (at < s.size() && s[at] == '"') {
      const bool sense = quoted(s, at).rfind("classifier for", 0) == 0;
      classifier = classifier || sense;
      if (at < s.size() && s[at] == ',') ++at;
    }
    // One character of the main Han block.
    if (classifier && simplified.size() == 3 && static_cast<unsigned char>(simplified[0]) >= 0xE4 &&
        static_cast<unsigned char>(simplified[0]) <= 0xE9)
      out.insert(simplified);
  }
  return {out.begin(), out.end()};
}

TEST(ChineseMeasureWords, CountsSayLiangOrdinalsSayEr) {
  const std::vector<std::string> words = measure_words();
  ASSERT_GT(words.size(), 150u);
  struct Frame {
    const char* what;
    std::string written, spoken;  // "{}" stands for the measure word
  };
  const std::vector<Frame> frames = {
      {"an ordinal", "这是第2{}。", "这是第二{}。"},
      {"a count after a verb", "他买了2{}。", "他买了两{}。"},
      {"a count after 有", "这里有2{}。", "这里有两{}。"},
      {"a count of thousands", "一共有2000{}。", "一共有两千{}。"},
  };
  const auto fill = [](std::string text, const std::string& word) {
    for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, word);
    return text;
  };
  for (const Frame& f : frames) {
    std::size_t right = 0;
    for (const std::string& w : words) {
      const std::string got = tn(fill(f.written, w), "zh");
      EXPECT_EQ(got, fill(f.spoken, w)) << f.what;
      right += got == fill(f.spoken, w);
    }
    std::cout << "[cedict] zh " << f.what << " \"" << f.written << "\": " << right << " of " << words.size()
              << " read right\n";
  }
}

TEST(ChineseMeasureWords, NumbersThatCountNothingSayEr) {
  check("zh", {{"二 where nothing is counted",
                {
                    {"第2轮比赛", "第二轮比赛"},
                    {"第2000名", "第二千名"},
                    {"2022年", "二零二二年"},
                    {"2/3", "三分之二"},
                    {"2.5", "二点五"},
                    {"2000.5", "二千点五"},
                    {"2%", "百分之二"},
                    {"2000%", "百分之二千"},
                }},
               {"a range before a measure word",
                {
                    {"等了3-5天", "等了三到五天"},
                    {"来了10~20个人", "来了十到二十个人"},
                }},
               {"两 where a count is said",
                {
                    {"2个", "两个"},
                    {"2000个", "两千个"},
                    {"2点", "两点"},
                    {"20000人", "两万人"},
                    {"2元", "两元"},
                }}});
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
