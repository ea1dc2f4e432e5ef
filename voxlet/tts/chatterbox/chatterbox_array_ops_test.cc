/*
 * Puts one NaN, then one large value, at every index in turn, so a lane or remainder element that
 * the reductions skipped would show up.
 */
#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace voxlet::tts {
namespace {

TEST(ChatterboxArrayOpsTest, FinitenessAndMaximumLookAtEveryValue) {
  // With eight-value vectors, 5 is remainder only, 8 is exactly one vector, and 21 is two vectors
  // plus five.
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
  // A null pointer is allowed with a zero count, since nothing is read.
  EXPECT_EQ(chatterbox_ops::largest(nullptr, 0), -std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace voxlet::tts
