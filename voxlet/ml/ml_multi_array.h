// MLMultiArray: the multi-dimensional array that carries model inputs, outputs
// and state.
//
// An array has a shape, per-dimension strides (in elements) and one element
// type. Its storage is either owned (64-byte aligned, freed with the array) or
// external memory wrapped with an optional deleter (a view frees nothing).
// Arrays are shared by reference: every holder keeps a std::shared_ptr, and an
// array's identity is its address. Strides may leave gaps (rows padded to 16
// elements is the layout the speech package prefers); `count()` is always the
// logical element count, the product of the shape.
//
// An array is not synchronised: concurrent writers of one array must be kept
// apart by the caller. Reading shape, strides and type is always safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::ml {

#if defined(__clang__) && __clang_major__ < 15
// Clang before 15 has no _Float16 on x86; its storage-only half converts the
// same way (the fuzz build links compiler-rt for the conversions).
using Float16 = __fp16;
#else
using Float16 = _Float16;
#endif

enum class MLMultiArrayDataType { float32, float16, float64, int32 };

// Bytes per element: 2 for float16, 8 for float64, 4 otherwise.
size_t elementSize(MLMultiArrayDataType type);
std::string_view dataTypeName(MLMultiArrayDataType type);
// The number the original model runtime gives each type (65552 for float16,
// 65568 float32, 65600 float64, 131104 int32); error messages quote it.
int64_t dataTypeRawValue(MLMultiArrayDataType type);
// Reads "float32", "float16", "float64" (or "double") and "int32"; throws MLModelError otherwise.
MLMultiArrayDataType dataTypeFromName(std::string_view name);

// "[1, 3, 160000]": a shape as error messages show it.
std::string shapeText(std::span<const int64_t> shape);

// Dense row-major strides for a shape.
std::vector<int64_t> denseStrides(std::span<const int64_t> shape);

class MLMultiArray {
 public:
  using Deleter = std::function<void(void*)>;
  static constexpr size_t kAlignment = 64;

  // Dense, zero-filled, 64-byte aligned storage. Throws MLModelError for a
  // negative dimension and std::bad_alloc when memory is short.
  static std::shared_ptr<MLMultiArray> make(std::vector<int64_t> shape, MLMultiArrayDataType type);

  // Wraps storage the caller provides. `strides` must have the shape's rank,
  // be positive and must not make two logical elements overlap past the
  // storage the caller vouches for; `deleter` (may be empty) runs once when
  // the last holder lets go.
  static std::shared_ptr<MLMultiArray> wrap(void* data, std::vector<int64_t> shape,
                                            MLMultiArrayDataType type, std::vector<int64_t> strides,
                                            Deleter deleter);

  // Owned aligned storage with the given strides; `bytes` is the allocation
  // size (at least what the strides reach). Contents are left uninitialised
  // unless `zero`.
  static std::shared_ptr<MLMultiArray> makeAligned(std::vector<int64_t> shape, MLMultiArrayDataType type,
                                                   std::vector<int64_t> strides, size_t bytes, bool zero);

  ~MLMultiArray();
  MLMultiArray(const MLMultiArray&) = delete;
  MLMultiArray& operator=(const MLMultiArray&) = delete;

  const std::vector<int64_t>& shape() const { return shape_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  MLMultiArrayDataType dataType() const { return type_; }
  // Product of the shape (1 for a rank-0 array).
  int64_t count() const { return count_; }
  // Elements spanned by the strides: stride(0) × dim(0), 0 for an empty shape.
  int64_t storageElementCount() const;
  // Bytes the array knows it may touch (the allocation for owned storage).
  size_t byteLength() const { return byteLength_; }
  bool isDense() const;

  void* dataPointer() { return data_; }
  const void* dataPointer() const { return data_; }
  template <class T>
  T* data() { return static_cast<T*>(data_); }
  template <class T>
  const T* data() const { return static_cast<const T*>(data_); }

  // Storage offset (in elements) of the element at a logical row-major index.
  int64_t offsetOfLinearIndex(int64_t index) const;
  int64_t offsetOf(std::span<const int64_t> indices) const;

  // Element access as a number, by logical row-major index (strides honoured).
  double number(int64_t linearIndex) const;
  void setNumber(int64_t linearIndex, double value);
  double number(std::span<const int64_t> indices) const;
  void setNumber(std::span<const int64_t> indices, double value);

  // Every logical element as a float32 value, in row-major order.
  std::vector<float> toFloats() const;

 private:
  MLMultiArray() = default;
  double readAt(int64_t offset) const;
  void writeAt(int64_t offset, double value);

  std::vector<int64_t> shape_;
  std::vector<int64_t> strides_;
  MLMultiArrayDataType type_ = MLMultiArrayDataType::float32;
  int64_t count_ = 0;
  void* data_ = nullptr;
  size_t byteLength_ = 0;
  Deleter deleter_;
};

using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;

}  // namespace voxlet::ml
