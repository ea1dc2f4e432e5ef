/*
 * Allocates, views, converts and copies multi-dimensional arrays whose rows may carry padding. The
 * layout comes from calculateOptimalStrides, which createAlignedArray, convertToFloat16 and, when
 * given no strides, createZeroCopyView build on. Storage offsets count the padding while logical
 * indices skip it, and offsetOfLinearIndex turns the second into the first. Data moves in blocks
 * where the layouts allow it, and by row or by element otherwise.
 */
#include "voxlet/shared/ane_memory_utils.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "voxlet/ml/ml_error.h"

namespace voxlet {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

const char* kindName(ANEMemoryUtils::ANEMemoryError::Kind kind) {
  switch (kind) {
    case ANEMemoryUtils::ANEMemoryError::Kind::allocationFailed: return "allocationFailed";
    case ANEMemoryUtils::ANEMemoryError::Kind::invalidShape: return "invalidShape";
    case ANEMemoryUtils::ANEMemoryError::Kind::unsupportedDataType: return "unsupportedDataType";
  }
  return "";
}

// Calls fn(storageOffset, logicalIndex, runLength) for the runs of logical
// elements [start, start + n) that lie along the innermost dimension.
template <class Fn>
void forEachRun(const MLMultiArray& array, int64_t start, int64_t n, Fn fn) {
  if (n <= 0) return;
  const auto& shape = array.shape();
  int64_t row = shape.empty() ? 1 : shape.back();
  int64_t innerStride = shape.empty() ? 1 : array.strides().back();
  int64_t i = start;
  int64_t end = start + n;
  while (i < end) {
    // A run stops at the end of its row because padding may follow. With rows of 100, start 90 and
    // n 30 give runs of 10 and 20; under strides [112, 1] they begin at storage offsets 90 and
    // 112.
    int64_t run = std::min(row - i % row, end - i);
    if (innerStride == 1) {
      fn(array.offsetOfLinearIndex(i), i, run);
    } else {
      // Logical neighbours are not adjacent in storage here, so each element is its own run and
      // callers can still treat a run as contiguous.
      for (int64_t k = 0; k < run; ++k) fn(array.offsetOfLinearIndex(i + k), i + k, int64_t{1});
    }
    i += run;
  }
}

}  // namespace

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Kind kind)
    : std::runtime_error(std::string("ANEMemoryError.") + kindName(kind)), kind_(kind) {}

std::vector<int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<int64_t>& shape) {
  std::vector<int64_t> strides(shape.size());
  if (shape.empty()) return strides;
  size_t n = shape.size();
  strides[n - 1] = 1;
  if (n >= 2) {
    // Integer division after adding 15 rounds up: 100 becomes 115 / 16 = 7 tiles, or 112 elements,
    // while 96 stays 96.
    int64_t rowLength = ((shape[n - 1] + aneTileSize - 1) / aneTileSize) * aneTileSize;
    strides[n - 2] = rowLength;
    // Works outwards from the padded row, so each stride needs the one inside it first. Shape [2,
    // 3, 100] gives [336, 112, 1]. The test decrements k after comparing, which lets an unsigned
    // index stop at zero.
    for (size_t k = n - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
  }
  return strides;
}

ml::MLMultiArrayPtr ANEMemoryUtils::createAlignedArray(const std::vector<int64_t>& shape,
                                                       ml::MLMultiArrayDataType dataType, bool zeroClear) {
  for (int64_t d : shape)
    if (d < 0) throw ml::MLModelError(ml::MLModelError::Kind::featureType, "Array shape has a negative dimension");
  auto strides = calculateOptimalStrides(shape);
  // Counts whole padded rows, so [2, 100] takes 2 × 112 = 224 elements. A one-dimensional shape
  // has stride 1 and gets no row padding; only its byte size is rounded.
  int64_t count = shape.empty() ? 0 : strides[0] * shape[0];
  size_t element = getElementSize(dataType);
  // Subtracting the alignment leaves headroom, so neither the multiplication by the element size
  // nor the rounding up below can wrap.
  if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / element - aneAlignment)
    throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
  size_t bytes = static_cast<size_t>(count) * element;
  // For [1, 100] in two-byte elements, 224 bytes round up to 256. An empty shape, or one with a
  // zero dimension, still gets 64 bytes.
  bytes = std::max<size_t>(aneAlignment, ((bytes + aneAlignment - 1) / aneAlignment) * aneAlignment);
  try {
    return MLMultiArray::makeAligned(shape, dataType, std::move(strides), bytes, zeroClear);
  } catch (const std::bad_alloc&) {
    throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
  }
}

void ANEMemoryUtils::strideAwareCopy(const ml::MLMultiArray& source, ml::MLMultiArray& destination) {
  const auto& shape = source.shape();
  // Must come before the calls to back() below, which are undefined on an empty vector.
  if (shape.empty()) return;
  if (shape != destination.shape()) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  if (source.dataType() != destination.dataType()) throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
  // Both copy paths move contiguous elements along the innermost dimension, which only a stride of
  // 1 guarantees.
  if (source.strides().back() != 1 || destination.strides().back() != 1)
    throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  size_t e = getElementSize(source.dataType());
  auto* to = static_cast<uint8_t*>(destination.dataPointer());
  const auto* from = static_cast<const uint8_t*>(source.dataPointer());
  if (source.strides() == destination.strides()) {
    // The block spans outer stride times outer dimension, so row padding is copied along with the
    // values.
    std::memcpy(to, from, static_cast<size_t>(source.strides()[0] * shape[0]) * e);
    return;
  }
  if (shape.size() == 1) {
    std::memcpy(to, from, static_cast<size_t>(shape[0]) * e);
    return;
  }
  size_t outer = shape.size() - 1;
  int64_t rows = 1;
  for (size_t k = 0; k < outer; ++k) rows *= shape[k];
  size_t rowBytes = static_cast<size_t>(shape.back()) * e;
  // Holds the position in every dimension but the innermost, which each memcpy covers as a whole
  // row.
  std::vector<int64_t> index(outer, 0);
  for (int64_t r = 0; r < rows; ++r) {
    int64_t src = 0, dst = 0;
    for (size_t k = 0; k < outer; ++k) {
      // Each side uses its own strides: for [2, 100], row 1 starts at 100 in a dense source and at
      // 112 in a padded destination.
      src += index[k] * source.strides()[k];
      dst += index[k] * destination.strides()[k];
    }
    std::memcpy(to + dst * static_cast<int64_t>(e), from + src * static_cast<int64_t>(e), rowBytes);
    // Steps the index like an odometer, last outer dimension first, carrying left when one wraps.
    // Outer dimensions [2, 3] go (0,0), (0,1), (0,2), (1,0).
    for (size_t k = outer; k-- > 0;) {
      if (++index[k] < shape[k]) break;
      index[k] = 0;
    }
  }
}

ml::MLMultiArrayPtr ANEMemoryUtils::createZeroCopyView(const ml::MLMultiArrayPtr& source, int64_t offset,
                                                       const std::vector<int64_t>& shape,
                                                       std::optional<std::vector<int64_t>> strides) {
  std::vector<int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
  if (viewStrides.size() != shape.size()) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  // Measured in elements with padding. A [2, 100] view with default strides needs 224, so a source
  // span of 200 is refused even at offset 0.
  int64_t needed = shape.empty() ? 0 : viewStrides[0] * shape[0];
  int64_t span = source->storageElementCount();
  if (offset < 0 || span < offset + needed) throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
  auto* base = static_cast<uint8_t*>(source->dataPointer()) + offset * static_cast<int64_t>(getElementSize(source->dataType()));
  ml::MLMultiArrayPtr keepAlive = source;
  // The deleter frees nothing; the source pointer it captures is what holds the storage for the
  // view.
  return MLMultiArray::wrap(base, shape, source->dataType(), std::move(viewStrides), [keepAlive](void*) {});
}

ml::MLMultiArrayPtr ANEMemoryUtils::convertToFloat16(const ml::MLMultiArray& source) {
  if (source.dataType() != MLMultiArrayDataType::float32) throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
  // Zeroing is skipped because every logical element is written below. The element-by-element path
  // leaves row padding unwritten.
  auto half = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
  auto* to = half->data<ml::Float16>();
  const float* from = source.data<float>();
  if (source.strides() == half->strides()) {
    // Same layout: convert the whole span, padding included, in one pass.
    int64_t n = source.storageElementCount();
    for (int64_t i = 0; i < n; ++i) to[i] = static_cast<ml::Float16>(from[i]);
    return half;
  }
  // Different layouts (a dense source into padded rows): map element by element.
  for (int64_t i = 0; i < source.count(); ++i)
    to[half->offsetOfLinearIndex(i)] = static_cast<ml::Float16>(from[source.offsetOfLinearIndex(i)]);
  return half;
}

void resetData(ml::MLMultiArray& array, double value) {
  if (array.isDense() && array.count() > 0) {
    size_t n = static_cast<size_t>(array.count());
    void* data = array.dataPointer();
    // All-zero bytes represent zero in each of the four types, so this path needs no switch and
    // also serves float16.
    if (value == 0) {
      std::memset(data, 0, n * ml::elementSize(array.dataType()));
      return;
    }
    switch (array.dataType()) {
      // The cast drops the fraction, so 2.7 fills with 2.
      case MLMultiArrayDataType::int32: std::fill_n(static_cast<int32_t*>(data), n, static_cast<int32_t>(value)); return;
      case MLMultiArrayDataType::float64: std::fill_n(static_cast<double*>(data), n, value); return;
      case MLMultiArrayDataType::float32: std::fill_n(static_cast<float*>(data), n, static_cast<float>(value)); return;
      // Has no block fill and falls through to the setNumber loop, as arrays that are not dense
      // do.
      case MLMultiArrayDataType::float16: break;
    }
  }
  for (int64_t i = 0; i < array.count(); ++i) array.setNumber(i, value);
}

void copyData(ml::MLMultiArray& destination, const ml::MLMultiArray& source) {
  // Only the counts must agree: a [2, 3] array can fill a [3, 2] or [6] one, in logical order.
  if (source.count() != destination.count())
    throw ml::MLModelError(ml::MLModelError::Kind::featureType, "copyData needs arrays of the same element count");
  // Equal strides make the source dense too, so count times element size covers both arrays
  // exactly. Padded arrays take the loop even when their layouts match.
  if (source.dataType() == destination.dataType() && source.shape() == destination.shape() &&
      source.strides() == destination.strides() && destination.isDense()) {
    if (source.count() > 0)
      std::memcpy(destination.dataPointer(), source.dataPointer(),
                  static_cast<size_t>(source.count()) * ml::elementSize(source.dataType()));
    return;
  }
  for (int64_t i = 0; i < destination.count(); ++i) destination.setNumber(i, source.number(i));
}

void prefetchToNeuralEngine(const ml::MLMultiArray& array) {
  if (array.count() == 0) return;
  // Volatile keeps the compiler from discarding reads whose result is unused.
  volatile double sink = array.number(0);
  sink = array.number(array.count() - 1);
  (void)sink;
}

void copyFloatsToLogicalElements(const float* source, int64_t count, ml::MLMultiArray& destination, int64_t offset) {
  float* to = destination.data<float>();
  forEachRun(destination, offset, count, [&](int64_t storage, int64_t logical, int64_t run) {
    // The source is packed and starts at zero, hence logical minus offset, while the destination
    // position comes from the padded layout.
    std::memcpy(to + storage, source + (logical - offset), static_cast<size_t>(run) * sizeof(float));
  });
}

void zeroLogicalElements(ml::MLMultiArray& destination, int64_t offset, int64_t count) {
  float* to = destination.data<float>();
  forEachRun(destination, offset, count, [&](int64_t storage, int64_t, int64_t run) {
    // Runs never cross a row end, so padding is left as it was.
    std::memset(to + storage, 0, static_cast<size_t>(run) * sizeof(float));
  });
}

}  // namespace voxlet
