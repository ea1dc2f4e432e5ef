// Reading model outputs as 32-bit floats whatever their element type, and the
// small arrays the recognizers feed their models.
//
// Outputs arrive as float16, float32 or another element type: float16 is
// widened, float32 read as it is, anything else goes through the array's
// generic number access. Readers never step outside an array: callers check
// shapes first. Pure functions; an array must not be written while read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

// Element reader chosen once per array: maps a storage offset (in elements,
// as the strides give it) to a float.
class FloatReader {
 public:
  explicit FloatReader(const ml::MLMultiArray& array);
  float operator()(int64_t offset) const {
    switch (type_) {
      case ml::MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
      case ml::MLMultiArrayDataType::float16: return static_cast<float>(static_cast<const ml::Float16*>(data_)[offset]);
      case ml::MLMultiArrayDataType::float64: return static_cast<float>(static_cast<const double*>(data_)[offset]);
      case ml::MLMultiArrayDataType::int32: return static_cast<float>(static_cast<const int32_t*>(data_)[offset]);
    }
    return 0;
  }

 private:
  const void* data_;
  ml::MLMultiArrayDataType type_;
};

// The first `count` elements in row-major order (strides honoured) into
// `out`; a dense float32 array is copied as one block. `count` must not
// exceed the array's element count.
void copyLeadingFloats(const ml::MLMultiArray& array, int64_t count, float* out);

// Every element in row-major order as floats.
std::vector<float> readAllFloats(const ml::MLMultiArray& array);

// The row-major index of the largest element, scanning with a running best
// that starts at the lowest finite float: the first of equal maxima wins, a
// NaN never wins, and an array with nothing above that start gives 0.
int64_t argmaxAll(const ml::MLMultiArray& array);

// A one-element (or [1, 1]) int32 array holding `value`.
ml::MLMultiArrayPtr int32Array(std::vector<int64_t> shape, int64_t value);

// The named array output of a prediction, or null when it is missing or no array.
ml::MLMultiArrayPtr arrayOutput(const ml::MLFeatureProvider& outputs, const std::string& name);

// A feature provider over named arrays.
std::shared_ptr<ml::MLFeatureProvider> arrayInputs(const std::map<std::string, ml::MLMultiArrayPtr>& arrays);

// "[1, 128, 3500]".
std::string shapeDescription(const std::vector<int64_t>& shape);

}  // namespace voxlet
