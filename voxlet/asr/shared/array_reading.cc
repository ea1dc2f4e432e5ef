/*
 * Turns a model output of float or int32 elements, dense or strided, into plain floats, and builds
 * or unwraps the small arrays around a prediction. FloatReader works on storage offsets, so the
 * readers pass a row-major index straight through for a dense array and convert it with
 * offsetOfLinearIndex otherwise. readAllFloats is copyLeadingFloats over the full count.
 */
#include "voxlet/asr/shared/array_reading.h"

#include <cstring>
#include <limits>

namespace voxlet {

// Keeps just the raw data pointer and the type, so the array must outlive the reader.
FloatReader::FloatReader(const ml::MLMultiArray& array) : data_(array.dataPointer()), type_(array.dataType()) {}

void copyLeadingFloats(const ml::MLMultiArray& array, int64_t count, float* out) {
  if (count <= 0) return;
  // Both conditions matter: another element type needs converting, and a block copy of strided
  // storage would bring padding along with the values.
  if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isDense()) {
    std::memcpy(out, array.dataPointer(), static_cast<size_t>(count) * sizeof(float));
    return;
  }
  const FloatReader read(array);
  if (array.isDense()) {
    for (int64_t i = 0; i < count; ++i) out[i] = read(i);
    return;
  }
  // The linear index is not the storage offset here: with shape [3, 3] and strides {4, 1}, element
  // 3 lies at offset 4.
  for (int64_t i = 0; i < count; ++i) out[i] = read(array.offsetOfLinearIndex(i));
}

std::vector<float> readAllFloats(const ml::MLMultiArray& array) {
  std::vector<float> values(static_cast<size_t>(array.count()));
  copyLeadingFloats(array, array.count(), values.data());
  return values;
}

int64_t argmaxAll(const ml::MLMultiArray& array) {
  float best = std::numeric_limits<float>::lowest();
  int64_t index = 0;
  const FloatReader read(array);
  const bool dense = array.isDense();
  for (int64_t i = 0; i < array.count(); ++i) {
    const float v = read(dense ? i : array.offsetOfLinearIndex(i));
    if (v > best) {
      best = v;
      index = i;
    }
  }
  return index;
}

ml::MLMultiArrayPtr int32Array(std::vector<int64_t> shape, int64_t value) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::int32);
  // Writes the first element and no other, so the shape must hold at least one; the value is
  // narrowed to 32 bits.
  a->data<int32_t>()[0] = static_cast<int32_t>(value);
  return a;
}

ml::MLMultiArrayPtr arrayOutput(const ml::MLFeatureProvider& outputs, const std::string& name) {
  auto value = outputs.featureValue(name);
  if (!value || value->type() != ml::MLFeatureType::multiArray) return nullptr;
  return value->multiArrayValue();
}

std::shared_ptr<ml::MLFeatureProvider> arrayInputs(const std::map<std::string, ml::MLMultiArrayPtr>& arrays) {
  std::map<std::string, ml::MLFeatureValue> features;
  for (const auto& [name, array] : arrays) features.emplace(name, ml::MLFeatureValue::multiArray(array));
  return std::make_shared<ml::MLDictionaryFeatureProvider>(std::move(features));
}

std::string shapeDescription(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace voxlet
