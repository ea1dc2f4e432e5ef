/*
 * Checks the integrate-and-fire pass against embeddings and fire frames worked out by hand, then
 * its handling of zero-width rows and of mismatched input. The table cases share one loop, which
 * compares embeddings within a tolerance and fire frames exactly.
 */
#include "voxlet/asr/paraformer/paraformer_cif.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace voxlet {
namespace {

using Rows = std::vector<std::vector<float>>;

// The size assertions guard the indexing below. A failed one leaves only this helper, so the
// caller still goes on to compare the fire frames.
void expectRowsNear(const Rows& actual, const Rows& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size()) << i;
    for (size_t d = 0; d < actual[i].size(); ++d) EXPECT_NEAR(actual[i][d], expected[i][d], 1e-6) << i << "," << d;
  }
}

TEST(ParaformerCifTest, HandComputedCases) {
  const std::vector<float> r0{1, 2}, r1{3, 4};
  struct Case {
    std::string name;
    Rows rows;
    std::vector<float> alphas;
    Rows embeds;
    std::vector<int> fires;
  };
  // The tail adds 0.45, so a pending sum fires at the end from about 0.55 up: 0.6 does, while the
  // 0.5 left after 2.5 and 0 does not. A tail token's fire frame equals the row count.
  const std::vector<Case> cases = {
      {"no rows: the tail alone fires nothing", {}, {}, {}, {}},
      {"all weights zero", {r0, r1}, {0, 0}, {}, {}},
      {"0.6 fires only in the tail", {r0}, {0.6f}, {{0.6f, 1.2f}}, {1}},
      {"1.0 fires at once, the tail adds nothing", {r0}, {1.0f}, {{1, 2}}, {0}},
      {"0.5 then 0.7 splits the second frame", {r0, r1}, {0.5f, 0.7f}, {{2.0f, 3.0f}}, {1}},
      // The remainder 1.5 fires again at the next frame whatever its weight.
      {"2.5 then 0 fires twice", {r0, r1}, {2.5f, 0.0f}, {{1, 2}, {1.5f * 1 - 0.5f * 3, 1.5f * 2 - 0.5f * 4}}, {0, 1}},
      // 0.3 + 0.45 stays below one.
      {"0.5, 0.7, 0.1: carried 0.2 r1 + 0.1 r0, tail sum 0.75", {r0, r1, r0}, {0.5f, 0.7f, 0.1f}, {{2, 3}}, {1}},
      {"0.5, 0.7, 0.4: the tail fires the carried part", {r0, r1, r0}, {0.5f, 0.7f, 0.4f},
       {{2, 3}, {0.2f * 3 + 0.4f * 1, 0.2f * 4 + 0.4f * 2}}, {1, 3}},
      {"exactly 1.0 over two frames fires", {r0, r1}, {0.25f, 0.75f}, {{0.25f + 2.25f, 0.5f + 3.0f}}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ParaformerCif::integrateAndFireWithFireFrames(c.rows, c.alphas);
    expectRowsNear(result.embeds, c.embeds);
    EXPECT_EQ(result.fireFrames, c.fires);
  }
}

TEST(ParaformerCifTest, EmptyRowsStillFire) {
  // Width 0 leaves the firing untouched: 1.4 crosses at frame 1, and the remaining 0.4 plus 0.45
  // stays below 1.
  auto result = ParaformerCif::integrateAndFireWithFireFrames(Rows{{}, {}}, {0.7f, 0.7f});
  EXPECT_EQ(result.fireFrames, (std::vector<int>{1}));
  EXPECT_EQ(result.embeds, Rows{{}});
}

TEST(ParaformerCifTest, RefusesMismatchedInput) {
  EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(Rows{{1, 2}, {3, 4}}, {0.5f}), std::invalid_argument);
  // Here the weights suffice, so the throw comes from the short second row.
  EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(Rows{{1, 2}, {3}}, {0.5f, 0.5f}), std::invalid_argument);
}

}  // namespace
}  // namespace voxlet
