#include "voxlet/asr/shared/logits_argmax.h"

#include <cstring>

namespace voxlet {

namespace {

std::vector<int64_t> argmaxFloat(const float* base, int64_t frames, int64_t stride, int64_t vocabulary) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(frames, 0)));
  for (int64_t i = 0; i < frames; ++i) {
    const float* row = base + i * stride;
    int64_t best = 0;
    float bestValue = vocabulary > 0 ? row[0] : 0.0f;
    for (int64_t v = 1; v < vocabulary; ++v)
      if (row[v] > bestValue) {
        bestValue = row[v];
        best = v;
      }
    out.push_back(best);
  }
  return out;
}

// Half-precision values compared through their bits: a key that orders as
// the values do (+0 and -0 equal), so no element needs widening to a float.
// A NaN gets the lowest key and so never wins, as it never compares greater.
inline int32_t halfKey(uint16_t bits) {
  const int32_t magnitude = bits & 0x7FFF;
  if (magnitude > 0x7C00) return -1;
  return (bits & 0x8000) ? 0x8000 - magnitude : 0x8000 + magnitude;
}

std::vector<int64_t> argmaxHalf(const ml::Float16* base, int64_t frames, int64_t stride, int64_t vocabulary) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(frames, 0)));
  for (int64_t i = 0; i < frames; ++i) {
    const auto* row = reinterpret_cast<const uint16_t*>(base + i * stride);
    int64_t best = 0;
    // A NaN first element stays the answer: nothing compares greater than it.
    if (vocabulary > 0 && halfKey(row[0]) >= 0) {
      int32_t bestKey = halfKey(row[0]);
      for (int64_t v = 1; v < vocabulary; ++v) {
        const int32_t key = halfKey(row[v]);
        if (key > bestKey) {
          bestKey = key;
          best = v;
        }
      }
    }
    out.push_back(best);
  }
  return out;
}

}  // namespace

std::vector<int64_t> LogitsArgmax::argmaxPerFrame(const ml::MLMultiArray& logits, int64_t frames) {
  const int64_t vocabulary = logits.shape()[2];
  const int64_t stride = logits.strides()[1];
  if (logits.dataType() == ml::MLMultiArrayDataType::float32)
    return argmaxFloat(logits.data<float>(), frames, stride, vocabulary);
  return argmaxHalf(logits.data<ml::Float16>(), frames, stride, vocabulary);
}

}  // namespace voxlet
