#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace voxlet::tts {
namespace {

TEST(ChatterboxArrayOpsTest, HalfConversionsMatchElementCasts) {
  std::vector<float> values;
  for (int i = -40; i < 40; ++i) values.push_back(std::ldexp(1.0f + i * 0.013f, i / 2));  // normals and subnormals
  values.push_back(70000.0f);  // overflows to infinity
  values.push_back(-std::numeric_limits<float>::infinity());
  values.push_back(1.00048828125f);  // a tie: rounds to even
  std::vector<ml::Float16> halves(values.size());
  chatterbox_ops::fromFloat(values.data(), halves.data(), values.size());
  std::vector<float> back(values.size());
  chatterbox_ops::toFloat(halves.data(), back.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const auto h = static_cast<ml::Float16>(values[i]);
    EXPECT_EQ(std::memcmp(&halves[i], &h, sizeof h), 0) << values[i];
    EXPECT_EQ(back[i], static_cast<float>(h)) << values[i];
  }
}

TEST(ChatterboxArrayOpsTest, FinitenessAndMaximumLookAtEveryValue) {
  for (const size_t n : {size_t{5}, size_t{8}, size_t{21}}) {
    for (size_t at = 0; at < n; ++at) {
      std::vector<float> v(n, 1.0f);
      v[at] = std::numeric_limits<float>::quiet_NaN();
      EXPECT_FALSE(chatterbox_ops::allFinite(v.data(), n)) << n << " " << at;
      EXPECT_EQ(chatterbox_ops::largest(v.data(), n), 1.0f);
      v[at] = 9.0f;
      EXPECT_TRUE(chatterbox_ops::allFinite(v.data(), n));
      EXPECT_EQ(chatterbox_ops::largest(v.data(), n), 9.0f);
    }
  }
  std::vector<float> none(3, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(chatterbox_ops::largest(none.data(), 3), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(chatterbox_ops::largest(nullptr, 0), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace voxlet::tts
