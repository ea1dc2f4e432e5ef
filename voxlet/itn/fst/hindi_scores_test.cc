// Hindi scores by their shape and what stands around them, in sentences
// whose verbs are this test's own (none of them the grammar's business): a
// score is said as written ("दो-एक"), a range with "से" between its ends.
// Every pair of scores to five is tried in each frame.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "voxlet/itn/fst/sentence_tables.h"

namespace voxlet::itn::fst::tables {
namespace {

const std::vector<std::string> kHindiSmall = {"शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ", "दस"};

// Ways a match ends, as sports pages write them.
const std::vector<std::string> kResults = {"जीत लिया", "गंवा दिया", "ड्रॉ रहा", "बराबरी पर छूटा", "अपने नाम किया",
                                            "हार गई", "ड्रॉ कराया", "खत्म हुआ"};

std::string fill(std::string s, int a, int b, const std::string& verb) {
  const auto put = [&](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  };
  put("{a}", std::to_string(a));
  put("{b}", std::to_string(b));
  put("{A}", kHindiSmall[static_cast<std::size_t>(a)]);
  put("{B}", kHindiSmall[static_cast<std::size_t>(b)]);
  put("{v}", verb);
  return s;
}

TEST(HindiScores, ScoresByShapeAndContextRangesWhereTheyRise) {
  enum class Pairs { kAll, kNotRising, kRising };
  struct Frame {
    const char* what;
    std::string written, spoken;
    Pairs pairs;
  };
  const std::vector<Frame> frames = {
      {"a score before से and a result", "टीम ने मुकाबला {a}-{b} से {v}।", "टीम ने मुकाबला {A}-{B} से {v}।", Pairs::kAll},
      {"a score after the word for a score", "स्कोर {a}-{b} रहा।", "स्कोर {A}-{B} रहा।", Pairs::kAll},
      {"a score that cannot be a range", "मैच {a}-{b} पर {v}।", "मैच {A}-{B} पर {v}।", Pairs::kNotRising},
      {"a range before a word of comparison", "{a}-{b} से अधिक लोग आए।", "{A} से {B} से अधिक लोग आए।", Pairs::kRising},
      {"a range before a noun", "{a}-{b} लोग आए।", "{A} से {B} लोग आए।", Pairs::kRising},
  };
  for (const Frame& f : frames) {
    int right = 0, tried = 0;
    for (int a = 0; a <= 5; ++a) {
      for (int b = 0; b <= 5; ++b) {
        if (f.pairs == Pairs::kNotRising && b > a) continue;
        if (f.pairs == Pairs::kRising && (b <= a || a == 0)) continue;
        const std::string& verb = kResults[static_cast<std::size_t>(a * 6 + b) % kResults.size()];
        const std::string written = fill(f.written, a, b, verb), spoken = fill(f.spoken, a, b, verb);
        const std::string got = tn(written, "hi");
        EXPECT_EQ(got, spoken) << f.what;
        right += got == spoken;
        ++tried;
      }
    }
    std::cout << "[scores] hi " << f.what << ": " << right << " of " << tried << " read right\n";
  }
}

// Scores that were read as ranges.
TEST(HindiScores, KnownMisreadingsAreGone) {
  check("hi", {{"scores once read as ranges",
                {
                    {"मैच 1-1 से ड्रॉ रहा।", "मैच एक-एक से ड्रॉ रहा।"},
                    {"स्कोर 2-2 रहा।", "स्कोर दो-दो रहा।"},
                }}});
}

}  // namespace
}  // namespace voxlet::itn::fst::tables
