// MLArrayCache: a pool of model arrays keyed by shape and element type, so an
// engine that runs one model over and over reuses its input arrays.
//
// Operations run one at a time under the cache's lock. An array handed out by
// getArray belongs to its caller until returned, and is not cleared: its
// contents are whatever the previous user left. The process-wide instance is
// sharedMLArrayCache(); engines may also own their own.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

class MLArrayCache {
 public:
  struct CacheKey {
    std::vector<int64_t> shape;
    ml::MLMultiArrayDataType dataType;
    auto operator<=>(const CacheKey&) const = default;
  };

  explicit MLArrayCache(int maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

  // A pooled array of that shape and type, or a new zero-filled aligned one.
  // Throws the errors of ANEMemoryUtils::createAlignedArray.
  ml::MLMultiArrayPtr getArray(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType);
  // Takes an array back; dropped once its key holds maxCacheSize / keys arrays.
  void returnArray(ml::MLMultiArrayPtr array);
  // Replaces each pair's list with min(maxCacheSize / pairs, 5) new arrays;
  // a pair whose allocation fails keeps its list.
  void prewarm(const std::vector<std::pair<std::vector<int64_t>, ml::MLMultiArrayDataType>>& shapes);
  void clear();

  // How many arrays the key holds now (for diagnostics and tests).
  size_t pooledCount(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType) const;

 private:
  mutable std::mutex mutex_;
  std::map<CacheKey, std::vector<ml::MLMultiArrayPtr>> cache_;
  int maxCacheSize_;
};

MLArrayCache& sharedMLArrayCache();

}  // namespace voxlet
