// Helpers shared by the two grapheme-to-phoneme models: the model folder in
// the synthesis cache, input arrays, and the greedy choice of the next id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet::tts::g2p {

// The synthesis cache root, then "Models", then "kokoro".
std::filesystem::path modelFolder();

ml::MLFeatureValue int32Array(const std::vector<int32_t>& values, std::vector<int64_t> shape);

// Runs a model and returns one named output array; null when the prediction
// fails or lacks that output (the caller reports its own error).
ml::MLMultiArrayPtr predictOutput(const ml::MLModel& model, std::map<std::string, ml::MLFeatureValue> inputs,
                                  const std::string& output);

// The first index of the highest score at position `position` of a logits
// array [1, n, V] (0 when nothing beats minus infinity).
int64_t argmaxAt(const ml::MLMultiArray& logits, int64_t position);

// True when the process environment has a variable named CI, whatever its value.
bool runningInCI();

}  // namespace voxlet::tts::g2p
