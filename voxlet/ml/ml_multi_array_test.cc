/*
 * Checks arrays at both levels: the layout the factories set up, and the values that pass through
 * it. Wrapped buffers stay visible to the tests, so writes made by logical index can be looked up
 * at their raw storage offsets. Error cases sit beside the valid ones they border on.
 */
#include "voxlet/ml/ml_multi_array.h"

#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "voxlet/ml/ml_error.h"

namespace voxlet::ml {
namespace {

// The table includes the edge shapes: {4, 1}, where a size-1 dimension gives equal strides, and
// {3, 0}, which has no elements but still gets aligned storage. Byte lengths are rounded up, from
// 120 to 128 for the first case and from 14 to 64 for the second.
TEST(MLMultiArray, MadeArraysAreDenseAlignedAndZero) {
  struct Case {
    std::vector<int64_t> shape;
    MLMultiArrayDataType type;
    std::vector<int64_t> strides;
    int64_t count;
  } cases[] = {
      {{2, 3, 5}, MLMultiArrayDataType::float32, {15, 5, 1}, 30},
      {{7}, MLMultiArrayDataType::float16, {1}, 7},
      {{4, 1}, MLMultiArrayDataType::float64, {1, 1}, 4},
      {{3, 0}, MLMultiArrayDataType::int32, {0, 1}, 0},
  };
  for (const auto& c : cases) {
    auto a = MLMultiArray::make(c.shape, c.type);
    EXPECT_EQ(a->strides(), c.strides);
    EXPECT_EQ(a->count(), c.count);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->dataPointer()) % 64, 0u);
    EXPECT_EQ(a->byteLength() % 64, 0u);
    EXPECT_TRUE(a->isDense());
    for (int64_t i = 0; i < a->count(); ++i) EXPECT_EQ(a->number(i), 0.0);
  }
  EXPECT_THROW(MLMultiArray::make({2, -1}, MLMultiArrayDataType::float32), MLModelError);
}

TEST(MLMultiArray, ElementSizesAndTypeNames) {
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float16), 2u);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float32), 4u);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::int32), 4u);
  EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
  // Each enum value must survive the trip to its name and back.
  for (auto t : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::int32,
                 MLMultiArrayDataType::float64})
    EXPECT_EQ(dataTypeFromName(dataTypeName(t)), t);
  EXPECT_THROW(dataTypeFromName("int8"), MLModelError);
}

TEST(MLMultiArray, LinearIndexFollowsPaddedStrides) {
  // Rows of 3 padded to 16: logical element (1, 2) lives at storage offset 18.
  std::vector<float> storage(32, -1.0f);
  auto a = MLMultiArray::wrap(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {16, 1}, nullptr);
  EXPECT_FALSE(a->isDense());
  EXPECT_EQ(a->storageElementCount(), 32);
  // Index 3 starts the second row, so its value 4 lands at offset 16, not 3.
  for (int64_t i = 0; i < 6; ++i) a->setNumber(i, static_cast<double>(i + 1));
  EXPECT_EQ(storage[0], 1.0f);
  EXPECT_EQ(storage[2], 3.0f);
  EXPECT_EQ(storage[3], -1.0f);  // padding untouched
  EXPECT_EQ(storage[16], 4.0f);
  EXPECT_EQ(storage[18], 6.0f);
  EXPECT_EQ(a->offsetOfLinearIndex(5), 18);
  // Row 1, column 1 is offset 16 + 1 = 17, which holds 5.
  std::vector<int64_t> at{1, 1};
  EXPECT_EQ(a->number(at), 5.0);
  EXPECT_EQ(a->toFloats(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_THROW(a->number(6), std::out_of_range);
}

TEST(MLMultiArray, WrappedStorageIsFreedOnceWithTheLastHolder) {
  // Declared outside the block so that it outlives the arrays whose deleter counts into it.
  int deletes = 0;
  auto* block = static_cast<float*>(std::malloc(16 * sizeof(float)));
  {
    auto a = MLMultiArray::wrap(block, {4, 4}, MLMultiArrayDataType::float32, {4, 1},
                                [&deletes](void* p) { ++deletes; std::free(p); });
    auto shared = a;
    // Drops one of two holders, so the deleter must not run yet; it runs when shared leaves the
    // block.
    a.reset();
    EXPECT_EQ(deletes, 0);
    shared->setNumber(15, 2.5);
    EXPECT_EQ(block[15], 2.5f);
  }
  EXPECT_EQ(deletes, 1);
  // Null storage is refused because the shape has two elements. The next line fails on rank: one
  // stride for two dimensions.
  EXPECT_THROW(MLMultiArray::wrap(nullptr, {2}, MLMultiArrayDataType::float32, {1}, nullptr), MLModelError);
  EXPECT_THROW(MLMultiArray::wrap(block, {2, 2}, MLMultiArrayDataType::float32, {1}, nullptr), MLModelError);
}

// Values are compared exactly, so each expected result is what the type can hold. Near 0.1,
// float16 values lie 1/16384 apart: 0.1 * 16384 = 1638.4 rounds to 1638, which reads back as
// 0.0999755859375. 65504 is the largest finite float16, and int32 cuts 3.9 to 3.
TEST(MLMultiArray, NumbersRoundTripThroughEveryType) {
  struct Case {
    MLMultiArrayDataType type;
    double in;
    double out;
  } cases[] = {
      {MLMultiArrayDataType::float32, 0.1, static_cast<double>(0.1f)},
      {MLMultiArrayDataType::float64, 0.1, 0.1},
      {MLMultiArrayDataType::float16, 1.5, 1.5},
      {MLMultiArrayDataType::float16, 65504.0, 65504.0},
      {MLMultiArrayDataType::float16, 0.1, 0.0999755859375},
      {MLMultiArrayDataType::int32, -7.0, -7.0},
      {MLMultiArrayDataType::int32, 3.9, 3.0},
  };
  for (const auto& c : cases) {
    auto a = MLMultiArray::make({1}, c.type);
    a->setNumber(0, c.in);
    EXPECT_EQ(a->number(0), c.out) << dataTypeName(c.type) << " " << c.in;
  }
}

}  // namespace
}  // namespace voxlet::ml
