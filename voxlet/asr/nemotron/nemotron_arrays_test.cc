// The array helpers read their sources by element type and through their
// strides, and refuse a source they cannot read instead of reading past it.
#include "voxlet/asr/nemotron/nemotron_arrays.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "voxlet/asr/parakeet/asr_error.h"

namespace voxlet {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ::testing::ElementsAre;

// [1, rows, columns] whose element (r, c) is 100 r + c.
ml::MLMultiArrayPtr grid(int64_t rows, int64_t columns, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  // setNumber takes the logical index, r * columns + c. The value tells where an element came
  // from: 102 is row 1, column 2, so a swapped row and column shows up in the expected lists.
  auto a = MLMultiArray::make({1, rows, columns}, type);
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < columns; ++c) a->setNumber(r * columns + c, static_cast<double>(100 * r + c));
  return a;
}

TEST(NemotronArraysTest, MelCacheGoesInFrontAndTheLastFramesAreKept) {
  auto chunk = grid(2, 6);  // 2 bins, 6 frames
  // There is no cache, so frames 0 and 1 of each bin stay zero and the chunk's frames 0, 1 and 2
  // fill the other three places.
  auto first = NemotronArrays::prependMelCache(nullptr, *chunk, 5, 2, 2);
  EXPECT_THAT(first->toFloats(), ElementsAre(0, 0, 0, 1, 2, 0, 0, 100, 101, 102));
  auto cache = NemotronArrays::extractMelCache(*chunk, 2, 2);
  EXPECT_THAT(cache->toFloats(), ElementsAre(4, 5, 104, 105));
  // The carried frames 4 and 5 come first, the single new frame lands at position 2, and the last
  // two positions stay zero.
  auto next = NemotronArrays::prependMelCache(cache.get(), *grid(2, 1), 5, 2, 2);
  EXPECT_THAT(next->toFloats(), ElementsAre(4, 5, 0, 0, 0, 104, 105, 100, 0, 0));
  // Fewer frames than the carry-over keeps them all; zeros fill up to it.
  auto shortCache = NemotronArrays::extractMelCache(*grid(2, 1), 2, 2);
  EXPECT_EQ(shortCache->shape(), (std::vector<int64_t>{1, 2, 1}));
  // Bin 1 reads 100, 0, 100, 0: the one cached frame, a zero up to the carry-over of 2, the new
  // frame and a zero. The chunk's position does not move when the cache is short.
  EXPECT_THAT(NemotronArrays::prependMelCache(shortCache.get(), *grid(2, 1), 4, 2, 2)->toFloats(),
              ElementsAre(0, 0, 0, 0, 100, 0, 100, 0));
  // float16 mel reads widened; too few bins is refused.
  EXPECT_THAT(NemotronArrays::extractMelCache(*grid(2, 3, MLMultiArrayDataType::float16), 2, 1)->toFloats(),
              ElementsAre(2, 102));
  // The three refusals are one bin where two are asked for, an int32 source, and a total of 1
  // frame that cannot hold a carry-over of 2.
  EXPECT_THROW(NemotronArrays::prependMelCache(nullptr, *grid(1, 3), 5, 2, 2), ASRError);
  EXPECT_THROW(NemotronArrays::prependMelCache(nullptr, *grid(2, 3, MLMultiArrayDataType::int32), 5, 2, 2), ASRError);
  EXPECT_THROW(NemotronArrays::prependMelCache(nullptr, *grid(2, 3), 1, 2, 2), ASRError);
}

TEST(NemotronArraysTest, StepsAndSlicesThroughStridesAndTypes) {
  auto encoded = grid(3, 4);  // D = 3, T = 4
  // Column 2 takes one value from each of the three rows, while the projection below takes a whole
  // row.
  EXPECT_THAT(NemotronArrays::extractEncoderStep(*encoded, 2)->toFloats(), ElementsAre(2, 102, 202));
  auto buffer = MLMultiArray::make({1, 3, 1}, MLMultiArrayDataType::float32);
  NemotronArrays::fillEncoderStep(*buffer, *grid(3, 4, MLMultiArrayDataType::float16), 3);
  EXPECT_THAT(buffer->toFloats(), ElementsAre(3, 103, 203));
  auto proj = grid(4, 3);  // T = 4, P = 3
  EXPECT_THAT(NemotronArrays::extractEncoderProjStep(*proj, 1)->toFloats(), ElementsAre(100, 101, 102));
  EXPECT_THAT(NemotronArrays::sliceDecoderOutput(*grid(3, 2))->toFloats(), ElementsAre(0, 100, 200));
  // A padded layout: rows of 4 elements holding 2.
  std::vector<float> padded{1, 2, -1, -1, 3, 4, -1, -1};
  // Strides {8, 4, 1} put column 1 at storage offsets 1 and 5, which hold 2 and 4. Reading the
  // buffer as dense would use offsets 1 and 3 and return the padding value -1.
  auto strided = MLMultiArray::wrap(padded.data(), {1, 2, 2}, MLMultiArrayDataType::float32, {8, 4, 1}, nullptr);
  EXPECT_THAT(NemotronArrays::extractEncoderStep(*strided, 1)->toFloats(), ElementsAre(2, 4));
}

TEST(NemotronArraysTest, UnreadableSourcesAndShortDestinationsAreRefused) {
  auto encoded = grid(3, 4);
  auto small = MLMultiArray::make({1, 2, 1}, MLMultiArrayDataType::float32);
  // The step needs D = 3 floats and the destination holds 2.
  EXPECT_THROW(NemotronArrays::fillEncoderStep(*small, *encoded, 0), ASRError);
  // With T = 4 the last valid frame is 3, so 4 and -1 test both edges.
  EXPECT_THROW(NemotronArrays::extractEncoderStep(*encoded, 4), ASRError);
  EXPECT_THROW(NemotronArrays::extractEncoderStep(*encoded, -1), ASRError);
  EXPECT_THROW(NemotronArrays::extractEncoderStep(*grid(3, 4, MLMultiArrayDataType::int32), 0), ASRError);
  // A rank-2 array has no third dimension to take frames from, even though its sizes would
  // otherwise fit.
  EXPECT_THROW(NemotronArrays::extractEncoderStep(*MLMultiArray::make({3, 4}, MLMultiArrayDataType::float32), 0), ASRError);
  // The size is right but the type is not: the copy writes 4-byte floats, which would overrun
  // 2-byte elements.
  auto halfDestination = MLMultiArray::make({1, 3, 1}, MLMultiArrayDataType::float16);
  EXPECT_THROW(NemotronArrays::fillEncoderStep(*halfDestination, *encoded, 0), ASRError);
}

TEST(NemotronArraysTest, ArgmaxReadsEveryElementTypeAndPrefersTheLowestIndex) {
  for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64,
                    MLMultiArrayDataType::int32}) {
    // float32 and float16 take the dense loops in argmax, float64 and int32 the general one. Equal
    // maxima at 300 and 500 show that both ways keep the lower index.
    auto logits = MLMultiArray::make({1, 1, 1, 600}, type);
    logits->setNumber(300, 3);
    logits->setNumber(500, 3);
    EXPECT_EQ(NemotronArrays::argmax(*logits), 300) << ml::dataTypeName(type);
  }
  EXPECT_EQ(NemotronArrays::argmax(*MLMultiArray::make({0}, MLMultiArrayDataType::float32)), -1);
  // A negative value shows that the test is for difference from zero, not for being greater than
  // it.
  auto negative = MLMultiArray::make({4}, MLMultiArrayDataType::float16);
  negative->setNumber(2, -0.5);
  EXPECT_TRUE(NemotronArrays::anyNonZero(*negative));
  EXPECT_FALSE(NemotronArrays::anyNonZero(*MLMultiArray::make({4}, MLMultiArrayDataType::float16)));
}

}  // namespace
}  // namespace voxlet
