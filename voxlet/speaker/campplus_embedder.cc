/*
 * Turns speech into a unit-length vector in two model runs. The samples are scaled and given to
 * the preprocessor, its "features" output is fed to the network as "feats", and the "embedding"
 * output is copied out and normalised. The file overload only converts the audio and hands over to
 * the sample overload, where the lock is taken.
 */
#include "voxlet/speaker/campplus_embedder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const download::ProgressHandler& progressHandler) {
  return std::make_unique<CampPlusEmbedder>(CampPlusModels::load(CampPlusModels::download(false, progressHandler)));
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioURL) {
  // Conversion runs before the lock is taken, so a slow file does not hold up other callers. This
  // overload must not lock as well, because std::mutex is not recursive.
  return embed(AudioConverter().resampleAudioFile(audioURL, AppLogger("CampPlusEmbedder")));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
  std::lock_guard lock(mutex_);
  auto waveform = ml::MLMultiArray::make({1, static_cast<int64_t>(audio.size())}, ml::MLMultiArrayDataType::float32);
  std::transform(audio.begin(), audio.end(), waveform->data<float>(), [](float v) { return v * 32768.0f; });

  const auto prepared =
      models_.preprocessor->prediction(ml::MLDictionaryFeatureProvider({{"waveform", ml::MLFeatureValue::multiArray(waveform)}}));
  auto features = prepared->featureValue("features");
  // Covers both an absent output and one that holds no array.
  if (!features || !features->multiArrayValue()) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");

  const auto result = models_.model->prediction(ml::MLDictionaryFeatureProvider({{"feats", *features}}));
  auto embedding = result->featureValue("embedding");
  if (!embedding || !embedding->multiArrayValue()) throw ASRError::processingFailed("CAM++ produced no `embedding`");

  const auto& array = *embedding->multiArrayValue();
  std::vector<float> values(static_cast<size_t>(array.count()));
  // A raw copy is right only for float32 elements lying next to each other. Other types or
  // layouts, such as float16, are converted one by one.
  if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isDense()) {
    if (!values.empty()) std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  } else {
    for (int64_t i = 0; i < array.count(); ++i) values[static_cast<size_t>(i)] = static_cast<float>(array.number(i));
  }
  float sum = 0;
  for (float v : values) sum += v * v;
  float divisor = std::sqrt(sum);
  // The negated test also catches a NaN norm, which a plain "less than" would let through. An
  // all-zero output is divided by 1e-9 and stays zero; {3, 4} has norm 5 and becomes {0.6, 0.8}.
  if (!(divisor > 1e-9f)) divisor = 1e-9f;
  for (float& v : values) v /= divisor;
  return values;
}

float CampPlusEmbedder::cosine(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  // There is no division by the norms here, so the sum equals the cosine only for unit-length
  // inputs.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace voxlet
