/*
 * Makes the zeroed caches that start a stream and picks their successors out of each model result.
 * It holds no state, so the caller carries the returned arrays from chunk to chunk.
 */
#include "voxlet/asr/streaming/encoder_cache_manager.h"

namespace voxlet {

namespace {

// A missing output gives null rather than an error, so a caller has to test each pointer before
// using it.
ml::MLMultiArrayPtr cacheArrayOutput(const ml::MLFeatureProvider& output, const std::string& name) {
  auto value = output.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

ml::MLMultiArrayPtr EncoderCacheManager::createZeroArray(const std::vector<int64_t>& shape,
                                                         ml::MLMultiArrayDataType dataType) {
  return ml::MLMultiArray::make(shape, dataType);  // zero-filled by construction
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
  Caches c;
  c.channel = createZeroArray(config.channelShape, ml::MLMultiArrayDataType::float32);
  c.time = createZeroArray(config.timeShape, ml::MLMultiArrayDataType::float32);
  c.len = createZeroArray(config.lenShape, ml::MLMultiArrayDataType::int32);
  return c;
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(const ml::MLFeatureProvider& output,
                                                                         const std::string& channelKey,
                                                                         const std::string& timeKey,
                                                                         const std::string& lenKey) {
  // The order must follow the fields of Caches: all three have the same pointer type, so swapped
  // entries would still compile.
  return {cacheArrayOutput(output, channelKey), cacheArrayOutput(output, timeKey), cacheArrayOutput(output, lenKey)};
}

}  // namespace voxlet
