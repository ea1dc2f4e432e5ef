// PocketTtsStateEngine: the flow language model of the stateful placement.
// One model with two functions, "prefill" and "generate", keeps the key/value
// cache of every layer in its model state ("k_cache{i}", "v_cache{i}": 512
// positions of 1,024 half-precision values); "generate" also runs the flow
// decoding. The engine owns that state and the cache position, writes a
// voice's cache into it, reads it back, zeroes it, feeds conditioning in
// windows of 256 and generates one latent frame per call. One caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/tts/pockettts/pocket_tts_constants_loader.h"

namespace voxlet::tts {

struct PocketTtsStateModels {
  ml::MLModelPtr prefill;
  ml::MLModelPtr generate;
};

class PocketTtsStateEngine {
 public:
  class StateError : public std::runtime_error {
   public:
    enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
    StateError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  struct Fp16Snapshot {
    std::vector<std::vector<uint16_t>> kBuffers;  // per layer, 524,288 half-precision bit patterns
    std::vector<std::vector<uint16_t>> vBuffers;
    float position = 0;
  };

  static constexpr int64_t kBufferValues = 512 * 1024;

  PocketTtsStateEngine(PocketTtsStateModels models, int layers);

  void reset(const Fp16Snapshot& snapshot);
  void resetToZero();
  Fp16Snapshot captureSnapshot() const;
  void prefill(const std::vector<float>& flatConditioning, int tokenCount);
  struct Frame {
    std::vector<float> latent;  // 32 values
    float eosLogit = 0;
  };
  Frame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);
  float position() const { return position_; }
  // The position as a cache index. Positions come back from the model as
  // floats: one that is not a whole number from 0 up to the int range throws
  // PocketTTSError::processingFailed naming `source`, never a wild cast.
  static int cachePosition(double position, const std::string& source);
  int cachePosition() const { return cachePosition(position_, "PocketTTS state position"); }

  static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

 private:
  void writeStateBuffer(const std::vector<uint16_t>& values, const std::string& name);
  std::vector<uint16_t> readStateBuffer(const std::string& name) const;
  ml::MLMultiArray& validBuffer(const std::string& name, int64_t expectedCount) const;

  PocketTtsStateModels models_;
  std::unique_ptr<ml::MLState> state_;
  int layers_;
  float position_ = 0;
};

}  // namespace voxlet::tts
