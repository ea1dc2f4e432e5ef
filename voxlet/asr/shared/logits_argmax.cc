#include "voxlet/asr/shared/logits_argmax.h"

namespace voxlet {

namespace {

template <class T>
std::vector<int64_t> argmax(const T* base, int64_t frames, int64_t stride, int64_t vocabulary) {
  std::vector<int64_t> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(frames, 0)));
  for (int64_t i = 0; i < frames; ++i) {
    const T* row = base + i * stride;
    int64_t best = 0;
    float bestValue = vocabulary > 0 ? static_cast<float>(row[0]) : 0.0f;
    for (int64_t v = 1; v < vocabulary; ++v)
      if (static_cast<float>(row[v]) > bestValue) {
        bestValue = static_cast<float>(row[v]);
        best = v;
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
    return argmax(logits.data<float>(), frames, stride, vocabulary);
  return argmax(logits.data<ml::Float16>(), frames, stride, vocabulary);
}

}  // namespace voxlet
