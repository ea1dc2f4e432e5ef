#include "voxlet/diarizer/diarization_der.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace voxlet {
namespace {

struct DerCase {
  const char* name;
  std::vector<DERSpeakerSegment> ref, hyp;
  double step, collar;
  double der, confusion, falseAlarm, miss, total;
  std::map<std::string, std::string> mapping;
};

TEST(DiarizationDER, HandWorkedCases) {
  const DerCase cases[] = {
      {"both empty", {}, {}, 0.01, 0, 0, 0, 0, 0, 0, {}},
      {"no hypothesis", {{"A", 0, 2}}, {}, 0.1, 0, 1, 0, 0, 2, 2, {}},
      {"no reference", {}, {{"X", 0, 2}}, 0.1, 0, 0, 0, 2, 0, 0, {}},
      {"perfect", {{"A", 0, 10}}, {{"X", 0, 10}}, 0.01, 0, 0, 0, 0, 0, 10, {{"X", "A"}}},
      {"split speaker", {{"A", 0, 10}}, {{"X", 0, 6}, {"Y", 6, 10}}, 0.01, 0, 0.4, 4, 0, 0, 10, {{"X", "A"}}},
      // Two reference speakers at once against one hypothesis speaker: one
      // miss per frame, no confusion.
      {"overlap missed", {{"A", 0, 1}, {"B", 0, 1}}, {{"X", 0, 1}}, 0.1, 0, 0.5, 0, 0, 1, 2, {{"X", "A"}}},
      // Frames 7-12 and 27-32 are not scored; A is scored in frames 13-26 and
      // X is alone in 0-6, 33-49 and the extra frame 50 is not covered.
      {"collar", {{"A", 1, 3}}, {{"X", 0, 5}}, 0.1, 0.5, 2.4 / 1.4, 0, 2.4, 0, 1.4, {{"X", "A"}}},
      // A zero-length segment marks nothing and has no collar, but extends the grid.
      {"empty segment", {{"A", 0, 1}, {"B", 5, 5}}, {{"X", 0, 1}}, 0.1, 0, 0, 0, 0, 0, 1, {{"X", "A"}}},
      // Labels are compared exactly: "a" is another speaker than "A".
      {"case matters", {{"A", 0, 1}, {"a", 1, 2}}, {{"X", 0, 2}}, 0.1, 0, 0.5, 1, 0, 0, 2, {{"X", "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = DiarizationDER::compute(c.ref, c.hyp, c.step, c.collar);
    EXPECT_NEAR(r.der, c.der, 1e-9);
    EXPECT_NEAR(r.confusion, c.confusion, 1e-9);
    EXPECT_NEAR(r.falseAlarm, c.falseAlarm, 1e-9);
    EXPECT_NEAR(r.miss, c.miss, 1e-9);
    EXPECT_NEAR(r.totalRefSpeech, c.total, 1e-9);
    EXPECT_EQ(r.mapping, c.mapping);
  }
}

TEST(DiarizationDER, MappingIsOneToOneByLargestOverlap) {
  const std::vector<DERSpeakerSegment> ref = {{"A", 0, 4}, {"B", 4, 8}, {"C", 8, 9}};
  const std::vector<DERSpeakerSegment> hyp = {{"s2", 0, 4}, {"s1", 4, 8.5}, {"s3", 8.5, 9}};
  const auto r = DiarizationDER::compute(ref, hyp, 0.1, 0);
  EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"s2", "A"}, {"s1", "B"}, {"s3", "C"}}));
  EXPECT_NEAR(r.confusion, 0.5, 1e-9);
  EXPECT_NEAR(r.der, 0.5 / 9, 1e-9);
}

TEST(DiarizationDER, RefusesCallerErrors) {
  EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1}}, {}, 0, 0), std::invalid_argument);
  EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1}}, {}, 0.1, -1), std::invalid_argument);
  EXPECT_THROW(DiarizationDER::compute({{"A", 0, 1e300}}, {}, 0.1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace voxlet
