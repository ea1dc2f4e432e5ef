/*
 * Checks argmaxAll over three float types and the strided path of copyLeadingFloats, on arrays
 * small enough to work out by hand.
 */
#include "voxlet/asr/shared/array_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voxlet {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

TEST(ArrayReadingTest, ArgmaxTakesTheFirstMaximumAndSkipsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    int64_t index;
  };
  // In the second case the NaN at index 0 is passed over and the 2 at index 1 wins. Negative
  // infinity is not above the lowest finite float the scan starts from, so the fourth case keeps
  // index 0.
  const std::vector<Case> cases = {
      {{0, 3, 1, 3}, 1},
      {{nan, 2, nan, 1}, 1},
      {{nan, nan}, 0},
      {{-inf, -inf, -inf}, 0},
      {{-5, -1, -2}, 1},
  };
  for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
    for (const auto& c : cases) {
      auto a = MLMultiArray::make({1, static_cast<int64_t>(c.values.size())}, type);
      for (size_t i = 0; i < c.values.size(); ++i) a->setNumber(static_cast<int64_t>(i), c.values[i]);
      EXPECT_EQ(argmaxAll(*a), c.index);
    }
  }
}

TEST(ArrayReadingTest, LeadingFloatsHonourStrides) {
  std::vector<ml::Float16> storage(12, static_cast<ml::Float16>(-7));
  // Rows start 4 elements apart with 3 in use, so offsets 3, 7 and 11 keep the -7. Row-major
  // element 3 must come from offset 4; taking offset 3 would give -7 where 3 is expected.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) storage[r * 4 + c] = static_cast<ml::Float16>(r * 3 + c);
  auto a = MLMultiArray::wrap(storage.data(), {3, 3}, MLMultiArrayDataType::float16, {4, 1}, nullptr);
  std::vector<float> out(9);
  copyLeadingFloats(*a, 9, out.data());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], i);
  EXPECT_EQ(readAllFloats(*a).size(), 9u);
}

}  // namespace
}  // namespace voxlet
