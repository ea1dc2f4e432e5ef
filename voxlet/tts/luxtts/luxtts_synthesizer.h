// LuxTtsSynthesizer: token ids of a prompt transcript and of new text, the
// prompt recording (24 kHz mono) and a speed become 48 kHz speech in the
// prompt's voice. The prompt's mel frames and the new frames share one
// sequence: the text encoder embeds the tokens, each frame takes its token's
// embedding, four anchored Euler steps of the flow decoder turn seeded noise
// into features, and a fixed-length vocoder turns the new frames into audio.
//
// The synthesizer holds only its store; every call builds its own arrays and
// may run on any worker thread (calls may overlap). The speed is used as
// asked: one so slow that the estimate runs past the frame window (or past
// every integer) is refused as input too long. Errors are LuxTtsError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voxlet/ml/ml_multi_array.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/tts/luxtts/luxtts_model_store.h"

namespace voxlet::tts {

struct LuxTtsSynthesisResult {
  std::vector<float> samples;  // mono, within [-1, 1]
  int sampleRate = 48000;
  int promptFrames = 0;
  int generatedFrames = 0;
  int featuresLength = 0;
  bool operator==(const LuxTtsSynthesisResult&) const = default;
};

class LuxTtsSynthesizer {
 public:
  explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

  LuxTtsSynthesisResult synthesize(const std::vector<int64_t>& promptTokenIds,
                                   const std::vector<int64_t>& textTokenIds, std::vector<float> promptAudio24k,
                                   float speed, uint64_t seed) const;

  // rowCount rows of rowLength values of a model output (float32, float16 or
  // float64, rank 2 or more, any strides), leading dimensions at index 0.
  // Throws inferenceFailed(stage, "unexpected output layout: …") otherwise.
  static void copyRows(const ml::MLMultiArray& from, float* into, int64_t rowCount, int64_t rowLength,
                       const std::string& stage);

 private:
  AppLogger logger_{"LuxTtsSynthesizer"};
  std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace voxlet::tts
