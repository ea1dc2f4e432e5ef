// EncoderCacheManager: the three caches a cache-aware streaming encoder carries
// from one chunk to the next (channel, time and valid length), made zero before
// the first chunk and picked out of each prediction.
//
// A namespace of pure functions: the caches belong to the recognizer that made
// them. New arrays are dense and zero-filled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

struct EncoderCacheManager {
  struct CacheConfig {
    std::vector<int64_t> channelShape;
    std::vector<int64_t> timeShape;
    std::vector<int64_t> lenShape;
    bool operator==(const CacheConfig&) const = default;
  };

  struct Caches {
    ml::MLMultiArrayPtr channel;
    ml::MLMultiArrayPtr time;
    ml::MLMultiArrayPtr len;
  };

  // A new array of the shape and type, every element 0. Throws the array
  // creation's error (MLModelError for a negative dimension, bad_alloc).
  static ml::MLMultiArrayPtr createZeroArray(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType);
  // Channel and time caches in float32, the length in int32, all zero.
  static Caches createInitialCaches(const CacheConfig& config);
  // The array outputs of those names, null where the result has no array.
  static Caches extractCachesFromOutput(const ml::MLFeatureProvider& output, const std::string& channelKey,
                                        const std::string& timeKey, const std::string& lenKey);
};

}  // namespace voxlet
