/*
 * Tests the aligned-array utilities, the pooled optimizer built on them and the feature providers
 * that pass arrays between models. Many checks compare two ways of reading one array: number() and
 * toFloats() follow the logical elements, while data() shows raw storage including the padding
 * between rows. A mistake in stride handling appears as a difference between the two. Expected
 * failures are caught by hand where the error's kind or message matters, with ADD_FAILURE marking
 * a call that did not throw.
 */
#include <cstdint>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "voxlet/ml/ml_error.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/ane_memory_utils.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using Error = ANEMemoryUtils::ANEMemoryError;

// Counts up from a nonzero start by default, so that a copied sample can be told from a
// zero-filled element.
std::vector<float> iota(size_t n, float start = 1) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(ANEMemoryUtils, OptimalStridesAndAllocationSizes) {
  struct Case {
    std::vector<int64_t> shape;
    MLMultiArrayDataType type;
    std::vector<int64_t> strides;
    size_t bytes;
  } cases[] = {
      {{1, 80}, MLMultiArrayDataType::float32, {80, 1}, 320},
      {{1, 100}, MLMultiArrayDataType::float32, {112, 1}, 448},
      {{2, 3, 5}, MLMultiArrayDataType::float32, {48, 16, 1}, 384},
      {{3}, MLMultiArrayDataType::float32, {1}, 64},
      {{1, 100}, MLMultiArrayDataType::float16, {112, 1}, 256},  // 224 bytes rounded up
      {{2, 17}, MLMultiArrayDataType::float64, {32, 1}, 512},
      {{}, MLMultiArrayDataType::int32, {}, 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(c.shape), c.strides);
    auto a = ANEMemoryUtils::createAlignedArray(c.shape, c.type, true);
    EXPECT_EQ(a->strides(), c.strides);
    EXPECT_EQ(a->byteLength(), c.bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->dataPointer()) % 64, 0u);
    const auto* bytes = static_cast<const uint8_t*>(a->dataPointer());
    // Goes over the raw bytes, so the padding has to be zero as well as the elements.
    EXPECT_TRUE(std::all_of(bytes, bytes + a->byteLength(), [](uint8_t b) { return b == 0; }));
  }
  try {
    // 2^50 floats need 2^52 bytes, which no allocator can supply, and the failure has to arrive as
    // the utilities' own error.
    ANEMemoryUtils::createAlignedArray({1, int64_t{1} << 50}, MLMultiArrayDataType::float32, false);
    ADD_FAILURE() << "an impossible allocation succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::allocationFailed);
  }
}

TEST(ANEMemoryUtils, StrideAwareCopyBetweenDenseAndPaddedRows) {
  auto dense = MLMultiArray::make({2, 3, 5}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < dense->count(); ++i) dense->setNumber(i, static_cast<double>(i));
  auto padded = ANEMemoryUtils::createAlignedArray({2, 3, 5}, MLMultiArrayDataType::float32, true);
  ANEMemoryUtils::strideAwareCopy(*dense, *padded);
  EXPECT_EQ(padded->toFloats(), dense->toFloats());
  // Logical element 5 is (0, 1, 0), and with strides 48, 16, 1 it lies at raw index 16.
  EXPECT_EQ(padded->data<float>()[16], 5.0f);  // row 1 starts at its padded stride
  EXPECT_EQ(padded->data<float>()[5], 0.0f);   // padding untouched
  auto back = MLMultiArray::make({2, 3, 5}, MLMultiArrayDataType::float32);
  ANEMemoryUtils::strideAwareCopy(*padded, *back);
  EXPECT_EQ(back->toFloats(), dense->toFloats());

  try {
    // Same type but a shorter last dimension, so the shape is what gets refused; the next block
    // keeps the shape and changes the type.
    ANEMemoryUtils::strideAwareCopy(*dense, *MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::float32));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::invalidShape);
  }
  try {
    ANEMemoryUtils::strideAwareCopy(*dense, *MLMultiArray::make({2, 3, 5}, MLMultiArrayDataType::float16));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::unsupportedDataType);
  }
}

TEST(ANEMemoryUtils, ZeroCopyViewsBoundsAndLifetime) {
  auto source = ANEMemoryUtils::createAlignedArray({1, 100}, MLMultiArrayDataType::float32, true);  // span 112
  // With stride 1 the view ends at 12 + 100 = 112, exactly the source's span. One element further,
  // as in the next throwing call, makes 113.
  auto exact = ANEMemoryUtils::createZeroCopyView(source, 12, {100}, std::vector<int64_t>{1});
  // The write goes through the view and has to appear in the source, which shows that no copy was
  // made.
  exact->setNumber(0, 7);
  EXPECT_EQ(source->data<float>()[12], 7.0f);
  EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 13, {100}, std::vector<int64_t>{1}), Error);
  EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, -1, {10}), Error);
  // The default strides pad the view's rows: [1, 100] needs 112 elements.
  EXPECT_NO_THROW(ANEMemoryUtils::createZeroCopyView(source, 0, {1, 100}));
  // The padded view takes 112 elements, so even an offset of 1 runs past the end.
  EXPECT_THROW(ANEMemoryUtils::createZeroCopyView(source, 1, {1, 100}), Error);

  // A view keeps its source's storage alive.
  std::weak_ptr<MLMultiArray> watch = source;
  // From here on the view is the only thing holding the storage, and resetting it below has to
  // release the source.
  source.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(exact->number(0), 7.0);
  exact.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ANEMemoryUtils, Float16ConversionKeepsLogicalValues) {
  auto dense = MLMultiArray::make({2, 20}, MLMultiArrayDataType::float32);  // dense source, padded result
  // Halves up to 19.5 are exact in float16, so the converted values can be compared for equality.
  for (int64_t i = 0; i < dense->count(); ++i) dense->setNumber(i, 0.5 * static_cast<double>(i));
  auto half = ANEMemoryUtils::convertToFloat16(*dense);
  EXPECT_EQ(half->dataType(), MLMultiArrayDataType::float16);
  EXPECT_EQ(half->strides(), (std::vector<int64_t>{32, 1}));
  EXPECT_EQ(half->toFloats(), dense->toFloats());
  auto aligned = ANEMemoryUtils::createAlignedArray({3, 5}, MLMultiArrayDataType::float32, true);
  // Logical element 14 is (2, 4), at raw index 2 * 16 + 4 = 36, so a conversion that ignored the
  // strides would lose it.
  aligned->setNumber(14, 1.25);
  EXPECT_EQ(ANEMemoryUtils::convertToFloat16(*aligned)->number(14), 1.25);
  try {
    // An array that is already float16 is refused and not passed through.
    ANEMemoryUtils::convertToFloat16(*half);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::unsupportedDataType);
  }
}

TEST(ArrayHelpers, ResetDataFillsEveryLogicalElement) {
  struct Case {
    std::shared_ptr<MLMultiArray> array;
    double value;
  } cases[] = {
      {MLMultiArray::make({3, 4}, MLMultiArrayDataType::float16), 0},
      {MLMultiArray::make({3, 4}, MLMultiArrayDataType::float16), 1.5},
      {MLMultiArray::make({3, 4}, MLMultiArrayDataType::int32), 7},
      {MLMultiArray::make({3, 4}, MLMultiArrayDataType::float64), -2.25},
      {ANEMemoryUtils::createAlignedArray({3, 4}, MLMultiArrayDataType::float32, true), 3.5},
  };
  for (auto& c : cases) {
    // Fills with 99 first, so that an element the reset skips is noticed even when the target
    // value is 0.
    for (int64_t i = 0; i < c.array->count(); ++i) c.array->setNumber(i, 99);
    resetData(*c.array, c.value);
    for (int64_t i = 0; i < c.array->count(); ++i) ASSERT_EQ(c.array->number(i), c.value) << i;
  }
  // A padded array's padding is not written by the element path.
  auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
  resetData(*padded, 1);
  // Raw index 3 is the first padding element after a row of three.
  EXPECT_EQ(padded->data<float>()[3], 0.0f);
}

TEST(ArrayHelpers, CopyDataAcrossLayoutsAndTypes) {
  auto source = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
  for (int64_t i = 0; i < 6; ++i) source->setNumber(i, static_cast<double>(i) + 0.5);
  auto same = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float32);
  copyData(*same, *source);
  EXPECT_EQ(same->toFloats(), source->toFloats());
  auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float64, true);
  // The types differ as well as the layouts, so each value is converted on its way into the padded
  // array.
  copyData(*padded, *source);
  EXPECT_EQ(padded->toFloats(), source->toFloats());
  auto flat = MLMultiArray::make({6}, MLMultiArrayDataType::float32);
  // Only the element counts have to agree: a padded {2, 3} array goes into a flat {6} one in
  // logical order. Five elements into six throws.
  copyData(*flat, *padded);
  EXPECT_EQ(flat->toFloats(), source->toFloats());
  EXPECT_THROW(copyData(*flat, *MLMultiArray::make({5}, MLMultiArrayDataType::float32)), ml::MLModelError);
  EXPECT_NO_THROW(prefetchToNeuralEngine(*flat));
  // An array without elements has nothing to prefetch and must still be accepted.
  EXPECT_NO_THROW(prefetchToNeuralEngine(*MLMultiArray::make({0}, MLMultiArrayDataType::float32)));
}

TEST(ANEMemoryOptimizer, OptimizedCopyPadsAndSkipsOtherTypes) {
  ANEMemoryOptimizer optimizer;
  auto dest = optimizer.createAlignedArray({16}, MLMultiArrayDataType::float32);
  // Filling with -1 separates elements left alone (-1) from those cleared by padding (0).
  for (int i = 0; i < 16; ++i) dest->setNumber(i, -1);
  optimizer.optimizedCopy(iota(10), *dest, 4, true);
  std::vector<float> expected{-1, -1, -1, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
  EXPECT_EQ(dest->toFloats(), expected);
  optimizer.optimizedCopy(iota(30, 100), *dest, 14, false);  // clipped to the two that fit
  // The samples start at 100, so elements 14 and 15 receive 100 and 101 and the other 28 are
  // dropped.
  EXPECT_EQ(dest->number(15), 101.0);

  auto half = optimizer.createAlignedArray({16}, MLMultiArrayDataType::float16);
  optimizer.optimizedCopy(iota(10), *half, 0, true);
  // The first sample is 1, so a zero here shows that nothing was written to the float16 array.
  EXPECT_EQ(half->number(0), 0.0);
  try {
    // The array has 16 elements, so 17 is the first offset that is refused.
    optimizer.optimizedCopy(iota(1), *dest, 17, true);
    ADD_FAILURE();
  } catch (const DiarizerError& e) {
    EXPECT_EQ(e.kind(), DiarizerError::Kind::invalidArrayBounds);
  }
}

TEST(ANEMemoryOptimizer, OptimizedCopyKeepsRowsOfPaddedArraysInPlace) {
  // Rows of 10 live 16 elements apart; samples must follow the rows, not the raw storage.
  ANEMemoryOptimizer optimizer;
  auto dest = optimizer.createAlignedArray({3, 10}, MLMultiArrayDataType::float32);
  // Samples 1 to 25 fill logical elements 2 to 26, and the padding step clears the last three.
  optimizer.optimizedCopy(iota(25), *dest, 2, true);
  std::vector<float> expected(30, 0.0f);
  for (int i = 0; i < 25; ++i) expected[static_cast<size_t>(i + 2)] = static_cast<float>(i + 1);
  EXPECT_EQ(dest->toFloats(), expected);
  const float* raw = dest->data<float>();
  // Logical element 10 starts row 1 and holds sample 10 - 2 + 1 = 9, stored at raw index 16.
  EXPECT_EQ(raw[16], 9.0f);   // logical (1, 0)
  EXPECT_EQ(raw[10], 0.0f);   // padding stays clear
  EXPECT_EQ(raw[32], 19.0f);  // logical (2, 0)
}

TEST(ANEMemoryOptimizer, PoolSharesByKeyAndReplacesOnShapeChange) {
  ANEMemoryOptimizer optimizer;
  auto a = optimizer.getPooledBuffer("k", {1, 8}, MLMultiArrayDataType::float32);
  auto b = optimizer.getPooledBuffer("k", {1, 8}, MLMultiArrayDataType::float32);
  // Compares the pointers: both callers hold the same array and not equal copies.
  EXPECT_EQ(a, b);
  auto c = optimizer.getPooledBuffer("k", {1, 9}, MLMultiArrayDataType::float32);
  EXPECT_NE(a, c);
  EXPECT_EQ(optimizer.getPooledBuffer("k", {1, 9}, MLMultiArrayDataType::float32), c);
  // A change of type alone also replaces the entry, so the key now holds the float16 array.
  EXPECT_NE(optimizer.getPooledBuffer("k", {1, 9}, MLMultiArrayDataType::float16), c);
  // Replaces the entry unconditionally, and later lookups with a matching shape and type return
  // this array.
  auto d = optimizer.initializePooledBuffer("k", {1, 9}, MLMultiArrayDataType::float32);
  EXPECT_EQ(optimizer.getPooledBuffer("k", {1, 9}, MLMultiArrayDataType::float32), d);
  optimizer.clearBufferPool();
  // The test still holds d, so its address cannot be reused by the new array and the comparison is
  // reliable.
  EXPECT_NE(optimizer.getPooledBuffer("k", {1, 9}, MLMultiArrayDataType::float32), d);

  // A failed allocation throws the diarizer error and leaves the key's array alone.
  try {
    optimizer.getPooledBuffer("k", {1, int64_t{1} << 50}, MLMultiArrayDataType::float32);
    ADD_FAILURE();
  } catch (const DiarizerError& e) {
    EXPECT_EQ(e.kind(), DiarizerError::Kind::memoryAllocationFailed);
    // The message is fixed here along with the kind, so rewording it breaks this test.
    EXPECT_STREQ(e.what(), "Failed to allocate ANE-aligned memory.");
  }

  // Concurrent users of one key all see one array.
  std::vector<std::thread> threads;
  std::vector<ml::MLMultiArrayPtr> seen(8);
  // Each thread writes only its own slot of a vector that is not resized, so the results need no
  // lock. The index is captured by value because the loop variable moves on while the threads run.
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] { seen[t] = optimizer.getPooledBuffer("shared", {4, 4}, MLMultiArrayDataType::float32); });
  // Joining first makes the writes of all threads visible to the comparison.
  for (auto& th : threads) th.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(ANEMemoryOptimizer, ZeroCopyViewBoundsUseTheDiarizerError) {
  ANEMemoryOptimizer optimizer;
  auto source = optimizer.createAlignedArray({1, 32}, MLMultiArrayDataType::float32);
  // The view's row of 16 needs no padding, so it ends at 16 + 16 = 32 and just fits; offset 17
  // would end at 33.
  EXPECT_NO_THROW(optimizer.createZeroCopyView(source, {1, 16}, 16));
  try {
    optimizer.createZeroCopyView(source, {1, 16}, 17);
    ADD_FAILURE();
  } catch (const DiarizerError& e) {
    EXPECT_STREQ(e.what(), "Array bounds exceeded for zero-copy view.");
  }
}

TEST(ZeroCopyFeatureProviders, ChainAndBatch) {
  auto a = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  auto b = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  ml::MLDictionaryFeatureProvider previous({{"out", ml::MLFeatureValue::multiArray(a)}});
  // Takes the array that one model produced as "out" and offers it to the next as "in". The
  // pointer stays the same, and a missing output gives a null provider instead of an exception.
  auto chained = ZeroCopyFeatureProvider::chain(previous, "out", "in");
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"in"}));
  EXPECT_EQ(chained->featureValue("in")->multiArrayValue(), a);
  EXPECT_EQ(ZeroCopyFeatureProvider::chain(previous, "missing", "in"), nullptr);

  auto withExtras = ZeroCopyDiarizerFeatureProvider::chain(
      previous, "out", "in", {{"in", ml::MLFeatureValue::multiArray(b)}, {"extra", ml::MLFeatureValue::int64(3)}});
  // The extras also contain "in", bound to b, but the chained output takes precedence.
  EXPECT_EQ(withExtras->featureValue("in")->multiArrayValue(), a);
  EXPECT_EQ(withExtras->featureValue("extra")->int64Value(), 3);
  EXPECT_FALSE(withExtras->featureValue("absent"));

  // Waveforms and masks are paired by position, and the shorter list sets the batch size: of three
  // waveforms, the third has no mask and is left out.
  auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({a, b, a}, {b, a});
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1]->featureValue("waveform")->multiArrayValue(), b);
  EXPECT_EQ(batch[1]->featureValue("mask")->multiArrayValue(), a);
}

}  // namespace
}  // namespace voxlet
