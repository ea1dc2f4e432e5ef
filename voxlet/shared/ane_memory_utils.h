// ANEMemoryUtils: allocation and copying rules for the arrays the speech
// package feeds its models.
//
// Arrays the package allocates itself are 64-byte aligned with the innermost
// dimension padded to a multiple of 16 elements (the accelerator-friendly
// layout the models were tuned for). These functions keep no state and may be
// called from any thread; the caller keeps concurrent writers of one array
// apart.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

struct ANEMemoryUtils {
  static constexpr size_t aneAlignment = 64;
  static constexpr int64_t aneTileSize = 16;

  class ANEMemoryError : public std::runtime_error {
   public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType };
    explicit ANEMemoryError(Kind kind);
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  // Innermost stride 1, the row length rounded up to 16, outer strides the
  // product of the inner stride and dimension: [1, 100] gives [112, 1].
  static std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t>& shape);

  // Owned, 64-byte aligned storage of stride(0) × dim(0) elements rounded up to
  // 64 bytes (at least 64), with the optimal strides. Throws
  // ANEMemoryError(allocationFailed) when memory cannot be had and
  // ml::MLModelError when the shape itself is refused.
  static ml::MLMultiArrayPtr createAlignedArray(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType,
                                                bool zeroClear);

  // Copies between arrays of one shape and type whose innermost stride is 1,
  // in one block when the strides agree and row by row when they differ.
  // Throws ANEMemoryError(invalidShape / unsupportedDataType) for arrays that
  // do not meet those terms.
  static void strideAwareCopy(const ml::MLMultiArray& source, ml::MLMultiArray& destination);

  // A view into the source's storage starting `offset` elements in. Strides
  // default to the optimal strides of `shape`. The view keeps the source alive.
  // Throws ANEMemoryError(invalidShape) when the view would reach past the
  // source's span.
  static ml::MLMultiArrayPtr createZeroCopyView(const ml::MLMultiArrayPtr& source, int64_t offset,
                                                const std::vector<int64_t>& shape,
                                                std::optional<std::vector<int64_t>> strides = std::nullopt);

  // A new aligned half-precision array with the source's values; throws
  // ANEMemoryError(unsupportedDataType) unless the source is float32.
  static ml::MLMultiArrayPtr convertToFloat16(const ml::MLMultiArray& source);

  static size_t getElementSize(ml::MLMultiArrayDataType dataType) { return ml::elementSize(dataType); }
};

// Array operations shared by every engine (extensions of the array type).

// Sets every element to `value`: one block fill for dense float32, float64,
// int32 storage (and zero for any type), element by element otherwise.
void resetData(ml::MLMultiArray& array, double value);
// Copies every element of `source` into `destination` (equal counts): one
// block move when type, shape and strides agree and the destination is dense,
// element by element otherwise. Throws ml::MLModelError when the counts differ.
void copyData(ml::MLMultiArray& destination, const ml::MLMultiArray& source);
// Touches the first and last element so the storage is resident before a
// prediction.
void prefetchToNeuralEngine(const ml::MLMultiArray& array);

// Copies `count` floats into the array's logical elements starting at logical
// index `offset`, honouring padded rows.
void copyFloatsToLogicalElements(const float* source, int64_t count, ml::MLMultiArray& destination, int64_t offset);
// Sets logical elements [offset, offset + count) of a float32 array to zero.
void zeroLogicalElements(ml::MLMultiArray& destination, int64_t offset, int64_t count);

}  // namespace voxlet
