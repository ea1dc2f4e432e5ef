/*
 * Builds arrays over owned or borrowed storage and maps logical indices to storage offsets through
 * the strides. The factories validate shape and strides before an array object exists, so the
 * other methods can rely on matching ranks and non-negative values. Element access has two steps:
 * an offset function checks the index and applies the strides, then readAt or writeAt converts
 * between the element type and double. That second step checks nothing, so offsets must come from
 * the first.
 */
#include "voxlet/ml/ml_multi_array.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "voxlet/ml/ml_error.h"

namespace voxlet::ml {

std::string shapeText(std::span<const int64_t> shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

size_t elementSize(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float16: return 2;
    case MLMultiArrayDataType::float64: return 8;
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32: return 4;
  }
  // Reached only by a value outside the enum. Leaving out a default label lets compilers warn when
  // a new type has no case.
  return 4;
}

int64_t dataTypeRawValue(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float32: return 65568;
    case MLMultiArrayDataType::float16: return 65552;
    case MLMultiArrayDataType::float64: return 65600;
    case MLMultiArrayDataType::int32: return 131104;
  }
  return 0;
}

std::string_view dataTypeName(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float32: return "float32";
    case MLMultiArrayDataType::float16: return "float16";
    case MLMultiArrayDataType::float64: return "float64";
    case MLMultiArrayDataType::int32: return "int32";
  }
  return "float32";
}

// dataTypeName writes "float64" for both spellings of that type, so "double" is accepted on
// reading but not written back.
MLMultiArrayDataType dataTypeFromName(std::string_view name) {
  if (name == "float32") return MLMultiArrayDataType::float32;
  if (name == "float16") return MLMultiArrayDataType::float16;
  if (name == "float64" || name == "double") return MLMultiArrayDataType::float64;
  if (name == "int32") return MLMultiArrayDataType::int32;
  throw MLModelError(MLModelError::Kind::featureType, "Unknown array data type: " + std::string(name));
}

std::vector<int64_t> denseStrides(std::span<const int64_t> shape) {
  std::vector<int64_t> strides(shape.size(), 1);
  // Each stride is the product of the dimensions after it: {2, 3, 5} gives 1, then 5, then 15,
  // stored as {15, 5, 1}. Ranks 0 and 1 skip the loop. A zero dimension makes the strides before
  // it zero, so {3, 0} gives {0, 1}.
  for (size_t k = shape.size(); k-- > 1;) strides[k - 1] = strides[k] * shape[k];
  return strides;
}

namespace {

int64_t checkedCount(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) throw MLModelError(MLModelError::Kind::featureType, "Array shape has a negative dimension");
    // Tests by division before multiplying, since signed overflow is undefined. A zero dimension
    // skips the test, which would divide by zero, and makes the count 0.
    if (d != 0 && count > INT64_MAX / d) throw MLModelError(MLModelError::Kind::featureType, "Array shape too large");
    count *= d;
  }
  return count;
}

// Largest storage offset any logical element reaches, plus one; 0 when empty.
int64_t reachOf(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides) {
  // Non-negative strides make the last element the furthest one. {2, 3} with strides {16, 1} gives
  // 1 * 16 + 2 * 1 + 1 = 19, so the padding after the last row is not included.
  int64_t last = 0;
  for (size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == 0) return 0;
    last += (shape[k] - 1) * strides[k];
  }
  return last + 1;
}

// The rank is checked first because reachOf walks both vectors with one index. Zero strides pass,
// as denseStrides produces them for shapes such as {3, 0}.
void checkStrides(const std::vector<int64_t>& shape, const std::vector<int64_t>& strides) {
  if (strides.size() != shape.size())
    throw MLModelError(MLModelError::Kind::featureType, "Array strides do not match its rank");
  for (int64_t s : strides)
    if (s < 0) throw MLModelError(MLModelError::Kind::featureType, "Array strides must not be negative");
}

}  // namespace

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<int64_t> shape, MLMultiArrayDataType type) {
  // Called for its exceptions alone, before the dimensions are used for strides and size;
  // makeAligned works out the count again.
  checkedCount(shape);
  auto strides = denseStrides(shape);
  size_t bytes = static_cast<size_t>(reachOf(shape, strides)) * elementSize(type);
  return makeAligned(std::move(shape), type, std::move(strides), bytes, true);
}

std::shared_ptr<MLMultiArray> MLMultiArray::makeAligned(std::vector<int64_t> shape, MLMultiArrayDataType type,
                                                        std::vector<int64_t> strides, size_t bytes, bool zero) {
  int64_t count = checkedCount(shape);
  checkStrides(shape, strides);
  size_t needed = static_cast<size_t>(reachOf(shape, strides)) * elementSize(type);
  if (bytes < needed) throw MLModelError(MLModelError::Kind::generic, "Allocation smaller than the array's strides");
  // std::aligned_alloc is given a multiple of the alignment: 120 bytes become 128. An empty array
  // still gets 64 bytes, so its data pointer is not null.
  size_t rounded = ((bytes + kAlignment - 1) / kAlignment) * kAlignment;
  if (rounded == 0) rounded = kAlignment;
  void* storage = std::aligned_alloc(kAlignment, rounded);
  if (!storage) throw std::bad_alloc();
  if (zero) std::memset(storage, 0, rounded);
  std::shared_ptr<MLMultiArray> array(new MLMultiArray());
  array->shape_ = std::move(shape);
  array->strides_ = std::move(strides);
  array->type_ = type;
  array->count_ = count;
  array->data_ = storage;
  // The rounded size, so byteLength() can be larger than the bytes asked for.
  array->byteLength_ = rounded;
  array->deleter_ = [](void* p) { std::free(p); };
  return array;
}

// The deleter is stored after the checks that throw, so a refused block remains the caller's to
// free. Null data is accepted when the array has no elements.
std::shared_ptr<MLMultiArray> MLMultiArray::wrap(void* data, std::vector<int64_t> shape, MLMultiArrayDataType type,
                                                 std::vector<int64_t> strides, Deleter deleter) {
  int64_t count = checkedCount(shape);
  checkStrides(shape, strides);
  if (!data && count > 0) throw MLModelError(MLModelError::Kind::generic, "Array storage is missing");
  std::shared_ptr<MLMultiArray> array(new MLMultiArray());
  // Must come before the moves below, which take the contents of both vectors.
  array->byteLength_ = static_cast<size_t>(reachOf(shape, strides)) * elementSize(type);
  array->shape_ = std::move(shape);
  array->strides_ = std::move(strides);
  array->type_ = type;
  array->count_ = count;
  array->data_ = data;
  array->deleter_ = std::move(deleter);
  return array;
}

MLMultiArray::~MLMultiArray() {
  // An empty deleter marks a view, whose storage belongs to someone else. Null data is skipped as
  // well.
  if (deleter_ && data_) deleter_(data_);
}

int64_t MLMultiArray::storageElementCount() const {
  if (shape_.empty()) return 0;
  // Counts the last row's padding, unlike reachOf: 16 * 2 = 32 for {2, 3} with strides {16, 1},
  // where reachOf gives 19.
  return strides_[0] * shape_[0];
}

// An exact comparison: {1, 4} with strides {16, 1} is not dense, although its elements are
// adjacent.
bool MLMultiArray::isDense() const { return strides_ == denseStrides(shape_); }

int64_t MLMultiArray::offsetOfLinearIndex(int64_t index) const {
  // Without this check, index 6 of a {2, 3} array would wrap round to offset 0. It also rules out
  // empty arrays, so the divisions below never meet a zero dimension.
  if (index < 0 || index >= count_) throw std::out_of_range("Array index out of range");
  int64_t offset = 0;
  // Peels off the fastest-moving dimension first. Index 5 in {2, 3} with strides {16, 1}: 5 % 3 =
  // 2 adds 2, then 5 / 3 = 1 adds 16, giving 18.
  for (size_t k = shape_.size(); k-- > 0;) {
    offset += (index % shape_[k]) * strides_[k];
    index /= shape_[k];
  }
  return offset;
}

int64_t MLMultiArray::offsetOf(std::span<const int64_t> indices) const {
  if (indices.size() != shape_.size()) throw std::out_of_range("Array index has the wrong rank");
  int64_t offset = 0;
  for (size_t k = 0; k < indices.size(); ++k) {
    // Checked per dimension, because a bad index can still land on a real element: (0, 4) in a
    // dense {2, 3} array has the same offset as (1, 1).
    if (indices[k] < 0 || indices[k] >= shape_[k]) throw std::out_of_range("Array index out of range");
    offset += indices[k] * strides_[k];
  }
  return offset;
}

double MLMultiArray::readAt(int64_t offset) const {
  switch (type_) {
    case MLMultiArrayDataType::float32: return static_cast<const float*>(data_)[offset];
    case MLMultiArrayDataType::float16: return static_cast<double>(static_cast<const Float16*>(data_)[offset]);
    case MLMultiArrayDataType::float64: return static_cast<const double*>(data_)[offset];
    case MLMultiArrayDataType::int32: return static_cast<const int32_t*>(data_)[offset];
  }
  return 0;
}

// Precision is lost here, not on reading: float32 and float16 round, and int32 drops the fraction,
// so 3.9 is stored as 3. For int32 the value has to lie within that type's range.
void MLMultiArray::writeAt(int64_t offset, double value) {
  switch (type_) {
    case MLMultiArrayDataType::float32: static_cast<float*>(data_)[offset] = static_cast<float>(value); return;
    case MLMultiArrayDataType::float16: static_cast<Float16*>(data_)[offset] = static_cast<Float16>(value); return;
    case MLMultiArrayDataType::float64: static_cast<double*>(data_)[offset] = value; return;
    case MLMultiArrayDataType::int32: static_cast<int32_t*>(data_)[offset] = static_cast<int32_t>(value); return;
  }
}

double MLMultiArray::number(int64_t linearIndex) const { return readAt(offsetOfLinearIndex(linearIndex)); }
void MLMultiArray::setNumber(int64_t linearIndex, double value) { writeAt(offsetOfLinearIndex(linearIndex), value); }
double MLMultiArray::number(std::span<const int64_t> indices) const { return readAt(offsetOf(indices)); }
void MLMultiArray::setNumber(std::span<const int64_t> indices, double value) { writeAt(offsetOf(indices), value); }

std::vector<float> MLMultiArray::toFloats() const {
  std::vector<float> out(static_cast<size_t>(count_));
  // Dense float32 storage already has the layout of the result, so it is copied whole; anything
  // else is read element by element through the strides. The count check avoids passing memcpy the
  // null pointer an empty wrapped array may hold.
  if (type_ == MLMultiArrayDataType::float32 && isDense()) {
    if (count_ > 0) std::memcpy(out.data(), data_, out.size() * sizeof(float));
    return out;
  }
  for (int64_t i = 0; i < count_; ++i) out[static_cast<size_t>(i)] = static_cast<float>(number(i));
  return out;
}

}  // namespace voxlet::ml
