/*
 * Builds densely laid out arrays from a shape and values, converts between float32 and float16,
 * and reads arrays back as floats. Every array made here comes from makeArray, which zeroes it and
 * adds spare bytes. isContiguous decides how data moves: dense arrays are copied or converted in
 * bulk, and others go element by element through number and setNumber.
 */
#include "voxlet/tts/kokoro/ruzuzavav_arrays.h"

#include <cassert>
#include <cstring>

namespace voxlet::tts::kokoro::RuzuzaVavArrays {
namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

// An empty shape gives 1, as for a scalar, and a zero dimension gives 0.
int64_t product(const std::vector<int64_t>& shape) {
  int64_t n = 1;
  for (auto d : shape) n *= d;
  return n;
}

// Values pass through float on the way, so an int32 of 16777217 arrives as 16777216.
void genericCopy(const MLMultiArray& source, MLMultiArray& target, int64_t count) {
  for (int64_t i = 0; i < count; ++i) target.setNumber(i, static_cast<double>(static_cast<float>(source.number(i))));
}

// Only the element counts have to match, so the copy can also take a new shape. Bulk paths need
// both sides dense, because they walk the memory straight through and would read or write padding
// otherwise.
ml::MLMultiArrayPtr convertedCopy(const std::vector<int64_t>& shape, const MLMultiArray& source,
                                  MLMultiArrayDataType type) {
  const int64_t count = product(shape);
  auto target = makeArray(shape, type);
  assert(source.count() == count);
  if (!isContiguous(source) || !isContiguous(*target)) {
    genericCopy(source, *target, count);
  } else if (source.dataType() == type) {
    std::memcpy(target->dataPointer(), source.dataPointer(), size_t(count) * ml::elementSize(type));
  } else if (source.dataType() == MLMultiArrayDataType::float32 && type == MLMultiArrayDataType::float16) {
    convertFloatToHalf(source.data<float>(), target->data<ml::Float16>(), size_t(count));
  } else if (source.dataType() == MLMultiArrayDataType::float16 && type == MLMultiArrayDataType::float32) {
    convertHalfToFloat(source.data<ml::Float16>(), target->data<float>(), size_t(count));
  } else {
    // Dense sources of other types, such as int32, have no bulk conversion and are copied one by
    // one.
    genericCopy(source, *target, count);
  }
  return target;
}

}  // namespace

// The spare bytes come on top of the elements: a float32 array of shape 2 by 3 takes 6 * 4 = 24
// bytes plus kSlackBytes. They are not part of the shape or the strides.
ml::MLMultiArrayPtr makeArray(const std::vector<int64_t>& shape, MLMultiArrayDataType dataType) {
  const int64_t count = product(shape);
  assert(count >= 0);
  const size_t bytes = size_t(count) * ml::elementSize(dataType) + kSlackBytes;
  return MLMultiArray::makeAligned(shape, dataType, ml::denseStrides(shape), bytes, /*zero=*/true);
}

ml::MLMultiArrayPtr int32Array(const std::vector<int64_t>& shape, std::span<const int32_t> values) {
  assert(product(shape) == int64_t(values.size()));
  auto array = makeArray(shape, MLMultiArrayDataType::int32);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

ml::MLMultiArrayPtr float32Array(const std::vector<int64_t>& shape, std::span<const float> values) {
  assert(product(shape) == int64_t(values.size()));
  auto array = makeArray(shape, MLMultiArrayDataType::float32);
  if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
  return array;
}

ml::MLMultiArrayPtr float16Array(const std::vector<int64_t>& shape, std::span<const float> values) {
  assert(product(shape) == int64_t(values.size()));
  auto array = makeArray(shape, MLMultiArrayDataType::float16);
  // No check for an empty span is needed here, since the loop then touches neither pointer.
  convertFloatToHalf(values.data(), array->data<ml::Float16>(), values.size());
  return array;
}

ml::MLMultiArrayPtr float16Array(const std::vector<int64_t>& shape, const MLMultiArray& source) {
  return convertedCopy(shape, source, MLMultiArrayDataType::float16);
}

ml::MLMultiArrayPtr float32Array(const std::vector<int64_t>& shape, const MLMultiArray& source) {
  return convertedCopy(shape, source, MLMultiArrayDataType::float32);
}

// Returns the elements in index order as a copy, whatever the layout or type of the array.
std::vector<float> readFloats(const MLMultiArray& array) {
  const auto n = size_t(array.count());
  if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float32) {
    const float* p = array.data<float>();
    return n == 0 ? std::vector<float>{} : std::vector<float>(p, p + n);
  }
  std::vector<float> out(n);
  if (isContiguous(array) && array.dataType() == MLMultiArrayDataType::float16) {
    convertHalfToFloat(array.data<ml::Float16>(), out.data(), n);
    return out;
  }
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(array.number(int64_t(i)));
  return out;
}

// Tests for row-major layout without gaps, working from the last dimension, whose stride must be
// 1. Shape 2 by 3 with strides 3 and 1 passes; with strides 4 and 1 it fails, as 3 is expected.
bool isContiguous(const MLMultiArray& array) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  if (shape.size() != strides.size()) return false;
  int64_t expected = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    // With fewer than two entries a dimension is never stepped along, so its stride may be
    // anything.
    if (shape[i] >= 2 && strides[i] != expected) return false;
    expected *= shape[i] <= 1 ? 1 : shape[i];
  }
  return true;
}

// Narrowing loses precision, so a round trip through float16 need not give back the same value;
// the widening below is exact.
void convertFloatToHalf(const float* from, ml::Float16* to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = static_cast<ml::Float16>(from[i]);
}

void convertHalfToFloat(const ml::Float16* from, float* to, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = static_cast<float>(from[i]);
}

}  // namespace voxlet::tts::kokoro::RuzuzaVavArrays
