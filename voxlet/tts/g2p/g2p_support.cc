#include "voxlet/tts/g2p/g2p_support.h"

#include <cstdlib>
#include <limits>

#include "voxlet/tts/shared/tts_cache_directory.h"

namespace voxlet::tts::g2p {

std::filesystem::path modelFolder() { return TtsCacheDirectory::ensure() / "Models" / "kokoro"; }

ml::MLFeatureValue int32Array(const std::vector<int32_t>& values, std::vector<int64_t> shape) {
  auto a = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), a->data<int32_t>());
  return ml::MLFeatureValue::multiArray(a);
}

ml::MLMultiArrayPtr predictOutput(const ml::MLModel& model, std::map<std::string, ml::MLFeatureValue> inputs,
                                  const std::string& output) {
  try {
    auto out = model.prediction(ml::MLDictionaryFeatureProvider(std::move(inputs)));
    auto value = out ? out->featureValue(output) : std::nullopt;
    return value ? value->multiArrayValue() : nullptr;
  } catch (...) {
    // The model's own error is not the caller's to show.
    return nullptr;
  }
}

int64_t argmaxAt(const ml::MLMultiArray& logits, int64_t position) {
  const auto& shape = logits.shape();
  if (shape.empty()) return 0;
  int64_t v = shape.back();
  // Rows before the last axis, read in row-major order: [1, n, V] gives row `position`.
  int64_t base = position * v;
  float best = -std::numeric_limits<float>::infinity();
  int64_t bestIndex = 0;
  for (int64_t j = 0; j < v && base + j < logits.count(); ++j) {
    float score = static_cast<float>(logits.number(base + j));
    if (score > best) {
      best = score;
      bestIndex = j;
    }
  }
  return bestIndex;
}

bool runningInCI() { return std::getenv("CI") != nullptr; }

}  // namespace voxlet::tts::g2p
