/*
 * Pins down argmaxPerFrame for 32-bit and 16-bit logits, which take separate routes: floats are
 * compared directly, half values through integer keys. Expecting the same indices from both types
 * is what holds the two routes together.
 */
#include "voxlet/asr/shared/logits_argmax.h"

#include <gtest/gtest.h>

#include <limits>

namespace voxlet {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

TEST(LogitsArgmaxTest, PicksEachFramesLargestLogit) {
  const float values[12] = {0, 3, 1, 2, 5, 5, 0, -1, -3, -2, -1, -9};
  for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    auto a = MLMultiArray::make({1, 3, 4}, type);
    for (int i = 0; i < 12; ++i) a->setNumber(i, values[i]);
    // The second frame is {5, 5, 0, -1}, where the tie goes to index 0. The third is all negative,
    // so its maximum is the -1 at index 2.
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*a, 3), (std::vector<int64_t>{1, 0, 2}));
    EXPECT_TRUE(LogitsArgmax::argmaxPerFrame(*a, 0).empty());
  }
}

// Half precision is compared without widening; it must order as floats do.
TEST(LogitsArgmaxTest, HalfPrecisionOrdersAsFloats) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Signed zeros tie, so the first wins in either order. A NaN later in a row is passed over, but
  // one in first place stays the answer, unlike in argmaxAll. In the third row -65504 has key
  // 0x401 and negative infinity 0x400, so index 1 wins.
  const std::vector<std::vector<float>> rows = {
      {-0.0f, 0.0f, -1.0f}, {0.0f, -0.0f, -1.0f}, {-inf, -65504.0f, -inf}, {1.0f, nan, 2.0f},
      {nan, 5.0f, 6.0f},    {-3.0f, -2.5f, -2.75f}, {1e-7f, 0.0f, 6e-8f}, {inf, 65504.0f, inf},
  };
  for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    auto a = MLMultiArray::make({1, static_cast<int64_t>(rows.size()), 3}, type);
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < 3; ++c) a->setNumber(static_cast<int64_t>(r * 3 + c), rows[r][c]);
    EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*a, static_cast<int64_t>(rows.size())),
              (std::vector<int64_t>{0, 0, 1, 2, 0, 1, 0, 0}));
  }
}

TEST(LogitsArgmaxTest, PaddedVocabularyStaysInRange) {
  // Frame stride 8 over a vocabulary of 3: the padding holds larger values.
  std::vector<float> storage(16, 100.0f);
  // Reading a fourth entry in either frame would meet a 100 and return 3.
  storage[0] = 1;
  storage[1] = 2;
  storage[2] = 0;
  storage[8] = 4;
  storage[9] = 1;
  storage[10] = 2;
  auto a = MLMultiArray::wrap(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {16, 8, 1}, nullptr);
  EXPECT_EQ(LogitsArgmax::argmaxPerFrame(*a, 2), (std::vector<int64_t>{1, 0}));
}

}  // namespace
}  // namespace voxlet
