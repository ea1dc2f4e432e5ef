/*
 * Turns one window of audio into per-frame speaker activity. getSegments copies the audio into a
 * fixed-size input array, runs the model, checks the shape of its scores and copies the first
 * batch into nested vectors. decodePowerset then replaces each frame's scores with the slots of
 * its best class. The shape check has to come before the copy, because the frame and class counts
 * taken from it bound every read.
 */
#include "voxlet/diarizer/segmentation/segmentation_processor.h"

#include <algorithm>
#include <string>

#include "voxlet/diarizer/segmentation/powerset.h"
#include "voxlet/shared/ane_memory_utils.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {

SegmentationProcessor::SegmentationProcessor()
    : logger_("Segmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationActivity SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                        const ml::MLModel& segmentationModel, int64_t chunkSize) const {
  auto input = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, ml::MLMultiArrayDataType::float32);
  const int64_t count = std::min<int64_t>(chunkSize, static_cast<int64_t>(audioChunk.size()));
  float* samples = input->data<float>();
  std::copy_n(audioChunk.data(), count, samples);
  // Clears the tail explicitly so that a short chunk is followed by silence; for a full or longer
  // chunk the range is empty.
  std::fill(samples + count, samples + chunkSize, 0.0f);

  const ZeroCopyDiarizerFeatureProvider provider({{"audio", ml::MLFeatureValue::multiArray(input)}});
  prefetchToNeuralEngine(*input);
  const auto output = segmentationModel.prediction(provider, ml::MLPredictionOptions{});

  auto value = output->featureValue("segments");
  // Three cases are refused together: no such output, an output of another type, and an array
  // value that is null.
  if (!value || value->type() != ml::MLFeatureType::multiArray || !value->multiArrayValue()) {
    throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  }
  const auto& scores = *value->multiArrayValue();
  const auto& shape = scores.shape();
  // Reading frames past what the array holds would decode garbage, so an
  // output that is not [B ≥ 1, F ≥ 1, 7] is refused.
  if (shape.size() != 3 || shape[0] < 1 || shape[1] < 1 || shape[2] != Powerset::kClasses) {
    throw DiarizerError::processingFailed("Segmentation model output has shape " + ml::shapeText(shape) +
                                          ", expected [batch, frames, " + std::to_string(Powerset::kClasses) + "]");
  }
  const int64_t frames = shape[1], classes = shape[2];
  std::vector<std::vector<std::vector<float>>> batch(1, std::vector<std::vector<float>>(static_cast<size_t>(frames)));
  // Only a dense float32 array can be copied by pointer, since row j then starts exactly at j *
  // classes, for example at element 14 for frame 2 of 7 classes.
  if (scores.dataType() == ml::MLMultiArrayDataType::float32 && scores.isDense()) {
    const float* data = scores.data<float>();
    for (int64_t j = 0; j < frames; ++j) batch[0][static_cast<size_t>(j)].assign(data + j * classes, data + (j + 1) * classes);
  } else {
    for (int64_t j = 0; j < frames; ++j) {
      auto& row = batch[0][static_cast<size_t>(j)];
      row.resize(static_cast<size_t>(classes));
      // number takes the logical index, so padding between rows and the element type don't matter
      // here.
      for (int64_t k = 0; k < classes; ++k) row[static_cast<size_t>(k)] = static_cast<float>(scores.number(j * classes + k));
    }
  }
  return decodePowerset(batch);
}

// Each frame starts as three zeros and only the winning class's slots are set to 1, so the result
// carries no scores: a win for class 5 gives {1, 0, 1} however narrow it was.
SegmentationActivity SegmentationProcessor::decodePowerset(const std::vector<std::vector<std::vector<float>>>& scores) {
  const auto& table = Powerset::slotsByClass();
  SegmentationActivity activity;
  activity.reserve(scores.size());
  for (const auto& frames : scores) {
    std::vector<std::vector<float>> decoded(frames.size(), std::vector<float>(Powerset::kSlots, 0.0f));
    for (size_t j = 0; j < frames.size(); ++j) {
      const auto& row = frames[j];
      // bestClass would return 0 for an empty row as well, which is silence; skipping leaves the
      // same zeros.
      if (row.empty()) continue;
      const int64_t best = Powerset::bestClass(row.data(), static_cast<int64_t>(row.size()));
      // Only the seven two-speaker classes have a meaning here.
      if (best >= Powerset::kClasses) {
        throw DiarizerError::processingFailed("Segmentation class " + std::to_string(best) + " has no speaker slots");
      }
      // The check above keeps best within 0 to 6, so the table's eighth entry is not used here.
      for (int slot : table[static_cast<size_t>(best)]) decoded[j][static_cast<size_t>(slot)] = 1.0f;
    }
    activity.push_back(std::move(decoded));
  }
  return activity;
}

}  // namespace voxlet
