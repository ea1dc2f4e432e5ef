/*
 * Keeps returned arrays in one list per shape and element type and hands them out again. getArray
 * takes from the back of a list and allocates when there is nothing to take; returnArray and
 * prewarm fill the lists. One mutex guards the map, and it stays held while new arrays are
 * allocated.
 */
#include "voxlet/shared/ml_array_cache.h"

#include <algorithm>

#include "voxlet/shared/ane_memory_utils.h"

namespace voxlet {

ml::MLMultiArrayPtr MLArrayCache::getArray(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType) {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(CacheKey{shape, dataType});
  if (it != cache_.end() && !it->second.empty()) {
    auto array = std::move(it->second.back());
    it->second.pop_back();
    return array;
  }
  return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(ml::MLMultiArrayPtr array) {
  if (!array) return;
  std::lock_guard lock(mutex_);
  CacheKey key{array->shape(), array->dataType()};
  auto it = cache_.find(key);
  size_t held = it == cache_.end() ? 0 : it->second.size();
  // Keys with emptied lists still count, since getArray leaves them in the map. The minimum of 1
  // prevents a division by zero on the first return. With a maximum of 100 and two keys, each may
  // hold 50.
  size_t keys = std::max<size_t>(1, cache_.size());
  if (held < static_cast<size_t>(maxCacheSize_) / keys) cache_[key].push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<int64_t>, ml::MLMultiArrayDataType>>& shapes) {
  if (shapes.empty()) return;
  size_t perShape = std::min<size_t>(static_cast<size_t>(maxCacheSize_) / shapes.size(), 5);
  std::lock_guard lock(mutex_);
  for (const auto& [shape, type] : shapes) {
    // Built aside, so that an exception partway leaves the pooled list untouched.
    std::vector<ml::MLMultiArrayPtr> made;
    try {
      for (size_t i = 0; i < perShape; ++i) made.push_back(ANEMemoryUtils::createAlignedArray(shape, type, true));
    } catch (const std::exception&) {
      continue;  // this pair keeps what it had
    }
    cache_[CacheKey{shape, type}] = std::move(made);
  }
}

void MLArrayCache::clear() {
  std::lock_guard lock(mutex_);
  cache_.clear();
}

size_t MLArrayCache::pooledCount(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(CacheKey{shape, dataType});
  return it == cache_.end() ? 0 : it->second.size();
}

MLArrayCache& sharedMLArrayCache() {
  // Deliberately not deleted, so code running during static destruction can still use it.
  static MLArrayCache* cache = new MLArrayCache(100);
  return *cache;
}

}  // namespace voxlet
