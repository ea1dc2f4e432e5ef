#include "voxlet/tts/chatterbox/chatterbox_ml_support.h"

#include <algorithm>
#include <cstring>

#include "voxlet/tts/chatterbox/chatterbox_constants.h"
#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"
#include "voxlet/tts/shared/half_precision.h"

namespace voxlet::tts {
namespace {

using ml::MLMultiArrayDataType;

std::string strideList(const std::vector<int64_t>& strides) {
  std::string s = "[";
  for (size_t i = 0; i < strides.size(); ++i) s += (i ? ", " : "") + std::to_string(strides[i]);
  return s + "]";
}

bool isFloatType(MLMultiArrayDataType t) {
  return t == MLMultiArrayDataType::float16 || t == MLMultiArrayDataType::float32;
}

// Refuses what floatBuffer cannot read, in its order: the layout first, then
// the element type.
void checkReadable(const ml::MLMultiArray& array) {
  const auto& strides = array.strides();
  if (strides.empty() || strides.back() != 1) {
    throw ChatterboxError::processingFailed("innermost stride " + strideList(strides) + " unsupported");
  }
  if (!isFloatType(array.dataType())) {
    throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                            std::to_string(ChatterboxMLSupport::dataTypeCode(array.dataType())));
  }
}

// Calls f(rowIndex, storageOffset) for every row of the array; a row is the
// innermost dimension, contiguous in storage.
template <class F>
void forEachRow(const ml::MLMultiArray& array, int64_t rowLength, F&& f) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const int64_t rows = rowLength > 1 ? array.count() / rowLength : array.count();
  const size_t outer = shape.empty() ? 0 : shape.size() - 1;
  std::vector<int64_t> index(outer, 0);
  int64_t offset = 0;
  for (int64_t r = 0; r < rows; ++r) {
    f(r, offset);
    // Advance the outer index, the last outer dimension fastest.
    for (size_t d = outer; d-- > 0;) {
      if (++index[d] < shape[d]) {
        offset += strides[d];
        break;
      }
      offset -= strides[d] * (shape[d] - 1);
      index[d] = 0;
    }
  }
}

void copyArrayRow(const ml::MLMultiArray& array, int64_t offset, int64_t n, float* out) {
  if (array.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(out, array.data<float>() + offset, static_cast<size_t>(n) * sizeof(float));
  } else {
    halfToFloat(array.data<ml::Float16>() + offset, out, static_cast<size_t>(n));
  }
}

// Writes `count` values of a cache, from element `first`, into a state
// tensor; `read(first, n, out)` supplies them as floats.
template <class Read>
void writeLayer(int64_t cacheCount, Read&& read, int64_t first, int64_t count, ml::MLMultiArray& tensor) {
  const int64_t available = std::max<int64_t>(0, cacheCount - first);
  const int64_t n = std::min({count, available, tensor.count()});
  if (n <= 0) return;
  std::vector<float> from(static_cast<size_t>(n));
  read(first, n, from.data());
  if (tensor.isDense() && tensor.dataType() == MLMultiArrayDataType::float16) {
    floatToHalf(from.data(), tensor.data<ml::Float16>(), static_cast<size_t>(n));
  } else if (tensor.isDense() && tensor.dataType() == MLMultiArrayDataType::float32) {
    std::memcpy(tensor.data<float>(), from.data(), static_cast<size_t>(n) * sizeof(float));
  } else {
    for (int64_t i = 0; i < n; ++i) tensor.setNumber(i, static_cast<double>(static_cast<ml::Float16>(from[i])));
  }
}

// A cache's values from element `first` on, read straight from a dense array
// or from its row-major copy.
struct CacheReader {
  const ml::MLMultiArray& array;
  std::vector<float> copy;  // filled only for arrays with gaps between rows
  explicit CacheReader(const ml::MLMultiArray& a) : array(a) {
    if (!a.isDense()) copy = ChatterboxMLSupport::floatBuffer(a);
  }
  int64_t count() const { return array.count(); }
  void operator()(int64_t first, int64_t n, float* out) const {
    if (!copy.empty()) {
      std::memcpy(out, copy.data() + first, static_cast<size_t>(n) * sizeof(float));
    } else {
      copyArrayRow(array, first, n, out);
    }
  }
};

}  // namespace

int ChatterboxMLSupport::dataTypeCode(MLMultiArrayDataType type) {
  return static_cast<int>(ml::dataTypeRawValue(type));
}

std::vector<float> ChatterboxMLSupport::floatBuffer(const ml::MLMultiArray& array) {
  checkReadable(array);
  const int64_t count = array.count();
  if (count == 0) return {};
  const int64_t rowLength = array.shape().empty() ? 1 : array.shape().back();
  std::vector<float> out(static_cast<size_t>(count), 0.0f);
  forEachRow(array, rowLength,
             [&](int64_t r, int64_t offset) { copyArrayRow(array, offset, rowLength, &out[r * rowLength]); });
  return out;
}

void ChatterboxMLSupport::seedState(ml::MLState& state, const ml::MLMultiArray& kvK, const ml::MLMultiArray& kvV,
                                    int layerCount, int64_t layerElements) {
  checkReadable(kvK);
  checkReadable(kvV);
  // Dense caches (what prefill models return) are converted layer by layer
  // without a whole single-precision copy: the multilingual caches are 63
  // million values each.
  const CacheReader keys(kvK);
  const CacheReader values(kvV);
  for (int l = 0; l < layerCount; ++l) {
    const int64_t first = l * layerElements;
    if (auto k = state.buffer("kv_k_" + std::to_string(l))) writeLayer(keys.count(), keys, first, layerElements, *k);
    if (auto v = state.buffer("kv_v_" + std::to_string(l))) writeLayer(values.count(), values, first, layerElements, *v);
  }
}

}  // namespace voxlet::tts
