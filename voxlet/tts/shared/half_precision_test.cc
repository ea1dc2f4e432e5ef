/*
 * Converts one mixed array to half precision and back in bulk, and compares each value with the
 * plain cast.
 */
#include "voxlet/tts/shared/half_precision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace voxlet::tts {
namespace {

TEST(HalfPrecisionTest, HalfConversionsMatchElementCasts) {
  std::vector<float> values;
  for (int i = -40; i < 40; ++i) values.push_back(std::ldexp(1.0f + i * 0.013f, i / 2));  // normals and subnormals
  values.push_back(70000.0f);  // overflows to infinity
  values.push_back(-std::numeric_limits<float>::infinity());
  values.push_back(1.00048828125f);  // a tie: rounds to even
  // There are 83 values, ten groups of eight and a tail of three, so both the vector loop and the
  // scalar loop run where the processor has the instructions.
  std::vector<ml::Float16> halves(values.size());
  floatToHalf(values.data(), halves.data(), values.size());
  std::vector<float> back(values.size());
  halfToFloat(halves.data(), back.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const auto h = static_cast<ml::Float16>(values[i]);
    // The bytes are compared, so even a zero with the wrong sign would fail.
    EXPECT_EQ(std::memcmp(&halves[i], &h, sizeof h), 0) << values[i];
    EXPECT_EQ(back[i], static_cast<float>(h)) << values[i];
  }
}

}  // namespace
}  // namespace voxlet::tts
