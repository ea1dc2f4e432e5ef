/*
 * Implements audio intake, the shared reset and the padded last chunk as steps over buffers the
 * caller owns, keeping no state between calls.
 */
#include "voxlet/asr/streaming/streaming_asr_utils.h"

namespace voxlet {

void StreamingAsrUtils::appendAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
  // Conversion fills a temporary first, so an exception leaves audioBuffer as it was.
  const std::vector<float> samples = converter.resampleBuffer(buffer);
  audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                                         int64_t& processedChunks) {
  audioBuffer.clear();
  accumulatedTokenIds.clear();
  processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                                              const std::function<void(const std::vector<float>&)>& processChunk) {
  if (audioBuffer.empty()) return false;
  // A negative size is clamped to 0, because casting it to size_t directly would make the resize
  // below ask for an enormous buffer.
  const auto chunk = static_cast<size_t>(std::max<int64_t>(0, chunkSamples));
  if (audioBuffer.size() < chunk) audioBuffer.resize(chunk, 0.0f);
  processChunk(std::vector<float>(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk)));
  // Clearing comes after the action so that an exception skips it.
  audioBuffer.clear();
  return true;
}

}  // namespace voxlet
