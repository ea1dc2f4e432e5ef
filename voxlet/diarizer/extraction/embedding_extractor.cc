/*
 * Builds the model's two inputs, runs it, and copies the result out. The waveform array is filled
 * once before the loop and shared by the predictions of a call, while the mask array is cleared
 * and rewritten for each mask, so a prediction must be done with it before the next mask goes in.
 * Each output passes a shape check before its values are copied into a vector of their own.
 */
#include "voxlet/diarizer/extraction/embedding_extractor.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

#include "voxlet/shared/ane_memory_utils.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {

namespace {

// Repeats the first `filled` values of row 0 until `length` values are set,
// doubling the copied block each step.
void tileRow(float* row, int64_t filled, int64_t length) {
  // With nothing filled the loop could not advance, so zero values leave the row as it is.
  while (filled >= 1 && filled < length) {
    // The block never exceeds what is already filled, so source and target do not overlap, as
    // memcpy demands. 40,000 samples grow to 80,000 and then 160,000 in two copies.
    const int64_t n = std::min(length - filled, filled);
    std::memcpy(row + filled, row, static_cast<size_t>(n) * sizeof(float));
    filled += n;
  }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(ml::MLModelPtr embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)),
      logger_("EmbeddingExtractor"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, ml::MLMultiArray& buffer) const {
  memoryOptimizer_->optimizedCopy(audio, buffer, 0, false);
  // Audio longer than the window makes this larger than kWindowSamples, and tileRow then does
  // nothing.
  const int64_t filled = std::min<int64_t>(buffer.count(), static_cast<int64_t>(audio.size()));
  tileRow(buffer.data<float>(), filled, kWindowSamples);
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) const {
  if (masks.empty()) return {};
  const auto frames = static_cast<int64_t>(masks.front().size());
  // Runs before any array is created, so a mismatch costs no prediction.
  for (const auto& mask : masks) {
    // A longer mask would write past the model's mask row.
    if (static_cast<int64_t>(mask.size()) != frames) {
      throw DiarizerError::processingFailed("Speaker masks differ in length: " + std::to_string(mask.size()) +
                                            " frames against " + std::to_string(frames));
    }
  }
  auto waveform =
      memoryOptimizer_->createAlignedArray({kBatchRows, kWindowSamples}, ml::MLMultiArrayDataType::float32);
  auto maskArray = memoryOptimizer_->createAlignedArray({kBatchRows, frames}, ml::MLMultiArrayDataType::float32);
  fillWaveformBuffer(audio, *waveform);

  const auto samples = static_cast<int64_t>(audio.size());
  // Frames that the real audio spans, rounded to nearest: 100,000 samples over 589 frames give
  // 58,980,000 / 160,000 = 368. Long audio is capped at the frame count, and a very short clip can
  // round down to 0.
  const int64_t covered = std::min(frames, (frames * samples + kWindowSamples / 2) / kWindowSamples);

  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(masks.size());
  for (const auto& mask : masks) {
    const float sum = std::accumulate(mask.begin(), mask.end(), 0.0f);
    // A sum equal to the threshold still goes to the model.
    if (sum < minActivityThreshold) {
      embeddings.emplace_back(kEmbeddingSize, 0.0f);
      continue;
    }
    // Clears rows 1 and 2, and also row 0, which would otherwise keep the previous mask when
    // `covered` is 0.
    resetData(*maskArray, 0.0);
    float* row = maskArray->data<float>();
    std::copy_n(mask.data(), covered, row);
    tileRow(row, covered, frames);

    const ZeroCopyDiarizerFeatureProvider provider({{"waveform", ml::MLFeatureValue::multiArray(waveform)},
                                                    {"mask", ml::MLFeatureValue::multiArray(maskArray)}});
    prefetchToNeuralEngine(*waveform);
    prefetchToNeuralEngine(*maskArray);
    const auto output = wespeakerModel_->prediction(provider, ml::MLPredictionOptions{});
    auto value = output->featureValue("embedding");
    if (value && value->type() == ml::MLFeatureType::multiArray && value->multiArrayValue()) {
      embeddings.push_back(extractEmbeddingOptimized(value->multiArrayValue(), 0));
    } else {
      // Zeros hold the place, so result i still belongs to mask i.
      embeddings.emplace_back(kEmbeddingSize, 0.0f);
    }
  }
  return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const ml::MLMultiArrayPtr& output,
                                                                 int64_t speakerIndex) const {
  const int64_t first = speakerIndex * kEmbeddingSize;
  // Rows of 256 values are what the diarizer matches; anything shorter would
  // be read past its end.
  if (output->count() < first + kEmbeddingSize || output->shape().empty() ||
      output->shape().back() != kEmbeddingSize) {
    throw DiarizerError::processingFailed("Embedding model output has shape " + ml::shapeText(output->shape()) +
                                          ", expected rows of " + std::to_string(kEmbeddingSize) + " values");
  }
  std::vector<float> embedding(static_cast<size_t>(kEmbeddingSize));
  // Only packed float32 values can be copied as raw bytes; other layouts and types take the loop
  // below.
  if (output->dataType() == ml::MLMultiArrayDataType::float32 && output->isDense()) {
    try {
      auto view = memoryOptimizer_->createZeroCopyView(output, {kEmbeddingSize}, first);
      std::memcpy(embedding.data(), view->dataPointer(), static_cast<size_t>(kEmbeddingSize) * sizeof(float));
      return embedding;
    } catch (const DiarizerError&) {
      // Without a view the same 256 values are copied straight from the array.
      std::memcpy(embedding.data(), output->data<float>() + first, static_cast<size_t>(kEmbeddingSize) * sizeof(float));
      return embedding;
    }
  }
  // Reads through number(), which converts each element, so a float16 output works too.
  for (int64_t i = 0; i < kEmbeddingSize; ++i) {
    embedding[static_cast<size_t>(i)] = static_cast<float>(output->number(first + i));
  }
  return embedding;
}

}  // namespace voxlet
