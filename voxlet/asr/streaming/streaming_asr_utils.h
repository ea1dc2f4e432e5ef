// StreamingAsrUtils: the small steps that streaming recognizers with a sample
// buffer and a token history share: audio intake, clearing the shared state
// for a new stream, the zero-padded last chunk, and token decoding.
//
// Pure functions over the caller's own values; the caller serialises them
// with its own operations.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "voxlet/asr/streaming/tokenizer.h"
#include "voxlet/shared/audio_buffer.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

struct StreamingAsrUtils {
  // Converts the buffer to 16 kHz mono float samples and appends them; a
  // conversion error is thrown with `audioBuffer` unchanged.
  static void appendAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                          std::vector<float>& audioBuffer);

  static void resetSharedState(std::vector<float>& audioBuffer, std::vector<int64_t>& accumulatedTokenIds,
                               int64_t& processedChunks);

  // The last chunk of a stream: false without calling anything when the
  // buffer is empty; otherwise the buffer is padded with zeros to one chunk,
  // its first `chunkSamples` samples go to `processChunk`, and the buffer is
  // emptied (samples beyond the first chunk are dropped). When the action
  // throws, the error passes through and the padded buffer stays.
  static bool processRemainingAudio(std::vector<float>& audioBuffer, int64_t chunkSamples,
                                    const std::function<void(const std::vector<float>&)>& processChunk);

  static std::string decodeTokens(std::span<const int64_t> ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
  }
};

}  // namespace voxlet
