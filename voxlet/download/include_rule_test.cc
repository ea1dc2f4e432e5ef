/*
 * Pins down which repository paths the rule from ModelHub::repoIncludeRule accepts, by running it
 * over tables of paths with the expected answer. The tests cover patterns alone, patterns below a
 * sub-path, and no patterns.
 */
#include <gtest/gtest.h>

#include "voxlet/download/model_hub.h"

namespace voxlet::download {
namespace {

struct RuleCase {
  std::string path;
  bool folder;
  bool kept;
};

void check(const HFTreeLister::Include& rule, const std::vector<RuleCase>& cases) {
  // The message names the path because all cases of a table share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(rule(c.path, c.folder), c.kept) << (c.folder ? "folder " : "file ") << c.path;
}

TEST(IncludeRuleTest, WithoutSubPath) {
  // The file vocab.json matches vocab.json/ because the rule also compares the path with a slash
  // added. config.json and README.txt match no pattern and are kept for their endings.
  check(ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/", "vocab.json/"}),
        {{"Encoder.mlmodelc", true, true},
         {"Encoder.mlmodelc/weights", true, true},
         {"Decoder.mlmodelc", true, false},
         {"samples", true, false},
         {"Encoder.mlmodelc/coremldata.bin", false, true},
         {"vocab.json", false, true},
         {"config.json", false, true},
         {"README.txt", false, true},
         {"model.bin", false, false}});
}

TEST(IncludeRuleTest, WithSubPath) {
  // metadata.json is refused despite its ending: inside a bundle only the patterns count.
  check(ModelHub::repoIncludeRule("160ms", {"160ms/Encoder.mlmodelc/", "160ms/vocab.json/"}),
        {{"160ms", true, true},
         {"160ms/extras", true, true},
         {"160ms/Encoder.mlmodelc", true, true},
         {"160ms/Decoder.mlmodelc", true, false},
         {"320ms", true, false},
         {"160ms/Encoder.mlmodelc/weight.bin", false, true},
         {"160ms/Decoder.mlmodelc/metadata.json", false, false},
         {"160ms/vocab.json", false, true},
         {"160ms/notes.txt", false, false},
         {"320ms/vocab.json", false, false},
         {"vocab.json", false, false}});
}

TEST(IncludeRuleTest, WithoutPatterns) {
  check(ModelHub::repoIncludeRule(std::nullopt, {}), {{"anything", true, true}, {"x/y.bin", false, true}});
  // The folder optimized is refused: it is only the parent of the sub-path, and no pattern leads
  // through it.
  check(ModelHub::repoIncludeRule("optimized/ami", {}), {{"optimized/ami", true, true},
                                                         {"optimized/ami/x.mlmodelc", true, true},
                                                         {"optimized", true, false},
                                                         {"optimized/ami/a/b.bin", false, true},
                                                         {"optimized/ch/b.bin", false, false}});
}

}  // namespace
}  // namespace voxlet::download
