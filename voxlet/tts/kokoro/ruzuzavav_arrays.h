// Builders and converters of the multi-arrays the Kokoro chain feeds its
// stages and reads back. Buffers are 64-byte aligned, zeroed and carry 16 KiB
// of slack past the data; copies between contiguous arrays are one memcpy or
// one bulk float16/float32 conversion, and only non-contiguous arrays or other
// element types go element by element.
//
// Free functions over the arrays given; any thread. A shape whose product
// differs from the values given is a programming error (asserted).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts::kokoro::RuzuzaVavArrays {

inline constexpr size_t kSlackBytes = 16384;

// Zero-filled array with row-major strides over its own aligned buffer.
ml::MLMultiArrayPtr makeArray(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType);
ml::MLMultiArrayPtr int32Array(const std::vector<int64_t>& shape, std::span<const int32_t> values);
ml::MLMultiArrayPtr float32Array(const std::vector<int64_t>& shape, std::span<const float> values);
ml::MLMultiArrayPtr float16Array(const std::vector<int64_t>& shape, std::span<const float> values);
// A new contiguous copy of `source` (same element count) in the target type.
ml::MLMultiArrayPtr float16Array(const std::vector<int64_t>& shape, const ml::MLMultiArray& source);
ml::MLMultiArrayPtr float32Array(const std::vector<int64_t>& shape, const ml::MLMultiArray& source);
// Every element as float32, in logical order.
std::vector<float> readFloats(const ml::MLMultiArray& array);

// Strides are row-major, ignoring dimensions of size 0 or 1.
bool isContiguous(const ml::MLMultiArray& array);

// Bulk IEEE conversions (round to nearest even).
void convertFloatToHalf(const float* from, ml::Float16* to, size_t count);
void convertHalfToFloat(const ml::Float16* from, float* to, size_t count);

}  // namespace voxlet::tts::kokoro::RuzuzaVavArrays
