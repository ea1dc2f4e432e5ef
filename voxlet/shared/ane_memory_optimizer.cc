/*
 * Keeps one model array per key for reuse, and offers copying into arrays and views onto them.
 * Pool methods hold the lock from lookup to store; the allocation they call takes no lock itself,
 * as the mutex is not recursive. Copies and views run outside the lock, so callers sharing an
 * array must coordinate its contents themselves.
 */
#include "voxlet/shared/ane_memory_optimizer.h"

#include <algorithm>

#include "voxlet/shared/ane_memory_utils.h"

namespace voxlet {

ml::MLMultiArrayPtr ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t>& shape,
                                                           ml::MLMultiArrayDataType dataType) {
  try {
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
  } catch (const std::exception&) {
    throw DiarizerError(DiarizerError::Kind::memoryAllocationFailed);
  }
}

ml::MLMultiArrayPtr ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                                        ml::MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  auto it = bufferPool_.find(key);
  // A reused array is not cleared and still holds the last caller's values. On a mismatch the
  // entry is replaced, but holders of the old array keep it alive.
  if (it != bufferPool_.end() && it->second->shape() == shape && it->second->dataType() == dataType) return it->second;
  auto made = createAlignedArray(shape, dataType);
  bufferPool_[key] = made;
  return made;
}

ml::MLMultiArrayPtr ANEMemoryOptimizer::initializePooledBuffer(const std::string& key,
                                                               const std::vector<int64_t>& shape,
                                                               ml::MLMultiArrayDataType dataType) {
  std::lock_guard lock(bufferLock_);
  auto made = createAlignedArray(shape, dataType);
  bufferPool_[key] = made;
  return made;
}

void ANEMemoryOptimizer::clearBufferPool() {
  std::lock_guard lock(bufferLock_);
  bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> source, ml::MLMultiArray& destination, int64_t offset,
                                       bool pad) const {
  // Comes before the bounds check, so a bad offset goes unreported for other types.
  if (destination.dataType() != ml::MLMultiArrayDataType::float32) return;
  int64_t total = destination.count();
  // An offset equal to the count is valid and copies nothing.
  if (offset < 0 || offset > total) throw DiarizerError(DiarizerError::Kind::invalidArrayBounds);
  // Extra samples are dropped: 30 samples at offset 14 of 16 elements give n = 2.
  int64_t n = std::min<int64_t>(total - offset, static_cast<int64_t>(source.size()));
  // Logical placement: a padded destination keeps each row at its own stride
  // instead of running samples on into the padding.
  copyFloatsToLogicalElements(source.data(), n, destination, offset);
  // With 10 samples at offset 4 of 16, this clears elements 14 and 15; those before the offset
  // keep their values.
  if (pad) zeroLogicalElements(destination, offset + n, total - offset - n);
}

ml::MLMultiArrayPtr ANEMemoryOptimizer::createZeroCopyView(const ml::MLMultiArrayPtr& source,
                                                           const std::vector<int64_t>& shape, int64_t offset) const {
  try {
    return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
  } catch (const ANEMemoryUtils::ANEMemoryError&) {
    throw DiarizerError(DiarizerError::Kind::invalidArrayBounds);
  }
}

}  // namespace voxlet
