// Small array helpers of the streaming recognizers: reading one frame of an
// encoder output [1, D, T] through its strides, building scalar inputs and
// taking a named array output of a prediction.
//
// Pure functions; safe from any thread on arrays no one writes meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::stream_arrays {

// Element [0, i, t] of a [1, D, T] array for every i, as a new float32
// [1, D, 1] array; any element type is read (float16 widened).
ml::MLMultiArrayPtr column(const ml::MLMultiArray& source, int64_t t);
// The same into an existing float32 [1, D, 1] array.
void copyColumn(const ml::MLMultiArray& source, int64_t t, ml::MLMultiArray& into);

// An int32 array of the shape with every element `value`.
ml::MLMultiArrayPtr int32Array(std::vector<int64_t> shape, int64_t value);

// The named output as an array, or null when absent or not an array.
ml::MLMultiArrayPtr arrayOutput(const ml::MLFeatureProvider& output, const std::string& name);
// Element 0 of the named array output as an integer, or nothing.
std::optional<int64_t> firstInteger(const ml::MLFeatureProvider& output, const std::string& name);

}  // namespace voxlet::stream_arrays
