/*
 * Checks the array builders and converters through values read back with readFloats, so most tests
 * cover a builder and the reader together. The first test covers allocation, the second the
 * float16 and int32 conversions of contiguous data, and the last one rows with gaps between them.
 * Expected numbers are small enough to be exact in float16, apart from the rounding cases.
 */
#include "voxlet/tts/kokoro/ruzuzavav_arrays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace voxlet::tts::kokoro {
namespace {

namespace A = RuzuzaVavArrays;
using ml::MLMultiArray;
using T = ml::MLMultiArrayDataType;

TEST(RuzuzaVavArraysTest, MadeArraysAreZeroedRowMajorWithSlack) {
  auto a = A::makeArray({1, 3}, T::float32);
  EXPECT_EQ(a->strides(), (std::vector<int64_t>{3, 1}));
  // Three floats take 12 bytes, and the 16384 bytes of slack come on top.
  EXPECT_GE(a->byteLength(), 12u + 16384u);  // rounded up to the alignment
  EXPECT_EQ(A::readFloats(*a), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(A::makeArray({2, 3, 4}, T::float16)->strides(), (std::vector<int64_t>{12, 4, 1}));
  auto empty = A::makeArray({1, 0}, T::float32);
  EXPECT_GE(empty->byteLength(), 16384u);
  EXPECT_TRUE(A::readFloats(*empty).empty());
  const auto* bytes = static_cast<const unsigned char*>(a->dataPointer());
  // Walks the whole byte length rather than the three elements, so the slack must be zero as well.
  for (size_t i = 0; i < a->byteLength(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(RuzuzaVavArraysTest, HalfConversionsRoundToNearestEven) {
  // 1 + 2^-11 lies halfway between two halves: even wins (1.0); 1 + 3·2^-11 rounds up.
  const std::vector<float> values = {1.0f, 1.0f + std::ldexp(1.0f, -11), 1.0f + 3 * std::ldexp(1.0f, -11), 65504.0f,
                                     -0.1f};
  auto half = A::float16Array({1, 5}, values);
  EXPECT_EQ(half->dataType(), T::float16);
  const auto back = A::readFloats(*half);
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], 1.0f);
  // The input 1 + 3·2^-11 lies midway between 1 + 2^-10 and 1 + 2^-9; the latter has the even
  // mantissa.
  EXPECT_EQ(back[2], 1.0f + std::ldexp(1.0f, -9));
  EXPECT_EQ(back[3], 65504.0f);
  // -0.1 has no exact half, so the bulk conversion is held to the scalar Float16 result.
  EXPECT_EQ(back[4], float(ml::Float16(-0.1f)));
  auto one = A::float16Array({1}, std::vector<float>{1.0f});
  EXPECT_EQ(A::readFloats(*one), (std::vector<float>{1.0f}));
  // Contiguous copies across the two float types and within one type.
  auto single = A::float32Array({1, 5}, *half);
  EXPECT_EQ(A::readFloats(*single), back);
  EXPECT_EQ(A::readFloats(*A::float16Array({5}, *half)), back);
  auto ints = A::int32Array({1, 3}, std::vector<int32_t>{-2, 0, 7});
  EXPECT_EQ(A::readFloats(*ints), (std::vector<float>{-2, 0, 7}));
  EXPECT_EQ(A::readFloats(*A::float16Array({3}, *ints)), (std::vector<float>{-2, 0, 7}));
}

TEST(RuzuzaVavArraysTest, PaddedRowsAreCopiedInLogicalOrder) {
  // Shape [1, 4, 5] over rows padded to 8 elements.
  std::vector<ml::Float16> storage(32, ml::Float16(-1));
  // Columns 5 to 7 of each row keep -1, so reading any padding would show up in the result.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) storage[size_t(r * 8 + c)] = ml::Float16(float(r * 5 + c));
  auto padded = MLMultiArray::wrap(storage.data(), {1, 4, 5}, T::float16, {32, 8, 1}, nullptr);
  EXPECT_FALSE(A::isContiguous(*padded));
  std::vector<float> expected(20);
  for (int i = 0; i < 20; ++i) expected[size_t(i)] = float(i);
  EXPECT_EQ(A::readFloats(*padded), expected);
  EXPECT_EQ(A::readFloats(*A::float32Array({1, 4, 5}, *padded)), expected);

  float f[12] = {};
  // The row-major stride of the first dimension would be 5, but its size is 1 and the stride is
  // ignored.
  EXPECT_TRUE(A::isContiguous(*MLMultiArray::wrap(f, {1, 5}, T::float32, {1, 1}, nullptr)));
  // Rows of 5 elements with stride 6 leave a gap of one, and the first dimension has size 2, so
  // here the stride counts.
  EXPECT_FALSE(A::isContiguous(*MLMultiArray::wrap(f, {2, 5}, T::float32, {6, 1}, nullptr)));
}

}  // namespace
}  // namespace voxlet::tts::kokoro
