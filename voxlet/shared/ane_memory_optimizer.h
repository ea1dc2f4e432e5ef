// ANEMemoryOptimizer: a keyed pool of reusable model arrays, owned by one
// diarization or voice-activity component (shared by its copies through a
// std::shared_ptr).
//
// Pooled arrays are shared, not reserved: every caller of a key gets the same
// array. The pool is guarded by its own lock, held for the whole of each pool
// operation including the allocation. Failures surface as DiarizerError.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "voxlet/diarizer/diarizer_error.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

class ANEMemoryOptimizer {
 public:
  static constexpr size_t aneAlignment = 64;
  static constexpr int64_t aneTileSize = 16;

  ANEMemoryOptimizer() = default;

  // Zero-filled aligned array with padded rows; any failure becomes
  // DiarizerError(memoryAllocationFailed).
  ml::MLMultiArrayPtr createAlignedArray(const std::vector<int64_t>& shape, ml::MLMultiArrayDataType dataType);

  // The key's array when its shape and type match, else a new zero-filled one
  // stored under the key. A failed allocation leaves the pool unchanged.
  ml::MLMultiArrayPtr getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                      ml::MLMultiArrayDataType dataType);
  // Always a new zero-filled array, stored under the key.
  ml::MLMultiArrayPtr initializePooledBuffer(const std::string& key, const std::vector<int64_t>& shape,
                                             ml::MLMultiArrayDataType dataType);
  void clearBufferPool();

  // Copies samples into a float32 array's logical elements from `offset` on
  // (rows stay in place when the array's rows are padded), then zeroes the
  // remaining elements when `pad`. A destination that is not float32 is left
  // alone. An offset past the destination's count throws
  // DiarizerError(invalidArrayBounds).
  void optimizedCopy(std::span<const float> source, ml::MLMultiArray& destination, int64_t offset = 0,
                     bool pad = true) const;

  // A view with optimal strides `offset` elements into the source; throws
  // DiarizerError(invalidArrayBounds) when the source is too small.
  ml::MLMultiArrayPtr createZeroCopyView(const ml::MLMultiArrayPtr& source, const std::vector<int64_t>& shape,
                                         int64_t offset) const;

 private:
  std::mutex bufferLock_;
  std::map<std::string, ml::MLMultiArrayPtr> bufferPool_;
};

}  // namespace voxlet
