/*
 * Moves single frames and scalars between model arrays and plain C++ values. The frame readers
 * share one rank and range check, then walk the middle axis by its stride, with direct loops for
 * float32 and float16 and an element-by-element fallback for other types. The integer reader finds
 * its array through the named-output reader, and a missing array comes back as null or an empty
 * optional instead of an exception.
 */
#include "voxlet/asr/streaming/stream_arrays.h"

#include <cmath>

#include "voxlet/ml/ml_error.h"

namespace voxlet::stream_arrays {

namespace {

// The rank test has to stay first: shape()[2] is read only once the rank is known to be 3.
void checkRank3(const ml::MLMultiArray& source, int64_t t) {
  if (source.shape().size() != 3 || t < 0 || t >= source.shape()[2])
    throw ml::MLModelError(ml::MLModelError::Kind::featureType, "Encoder frame " + std::to_string(t) +
                                                                    " is outside an output of rank " +
                                                                    std::to_string(source.shape().size()));
}

}  // namespace

void copyColumn(const ml::MLMultiArray& source, int64_t t, ml::MLMultiArray& into) {
  checkRank3(source, t);
  const int64_t d = source.shape()[1];
  const int64_t s1 = source.strides()[1];
  // Strides count elements, not bytes, since they index a typed pointer. In a packed [1, 4, 10]
  // array the strides are 40, 10, 1, so frame 3 starts at 3 and its values lie at 3, 13, 23 and
  // 33.
  const int64_t base = t * source.strides()[2];
  float* out = into.data<float>();
  if (source.dataType() == ml::MLMultiArrayDataType::float32) {
    const float* in = source.data<float>();
    for (int64_t i = 0; i < d; ++i) out[i] = in[base + i * s1];
  } else if (source.dataType() == ml::MLMultiArrayDataType::float16) {
    const ml::Float16* in = source.data<ml::Float16>();
    for (int64_t i = 0; i < d; ++i) out[i] = static_cast<float>(in[base + i * s1]);
  } else {
    for (int64_t i = 0; i < d; ++i) {
      const int64_t index[3] = {0, i, t};
      out[i] = static_cast<float>(source.number(index));
    }
  }
}

ml::MLMultiArrayPtr column(const ml::MLMultiArray& source, int64_t t) {
  checkRank3(source, t);
  auto out = ml::MLMultiArray::make({1, source.shape()[1], 1}, ml::MLMultiArrayDataType::float32);
  copyColumn(source, t, *out);
  return out;
}

ml::MLMultiArrayPtr int32Array(std::vector<int64_t> shape, int64_t value) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::int32);
  for (int64_t i = 0; i < a->count(); ++i) a->data<int32_t>()[i] = static_cast<int32_t>(value);
  return a;
}

ml::MLMultiArrayPtr arrayOutput(const ml::MLFeatureProvider& output, const std::string& name) {
  auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

std::optional<int64_t> firstInteger(const ml::MLFeatureProvider& output, const std::string& name) {
  auto array = arrayOutput(output, name);
  if (!array || array->count() < 1) return std::nullopt;
  const double v = array->number(0);
  // NaN and infinity have no defined conversion to an integer, so they give nothing; a finite
  // fraction is cut toward zero, 2.9 becoming 2.
  if (!std::isfinite(v)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace voxlet::stream_arrays
