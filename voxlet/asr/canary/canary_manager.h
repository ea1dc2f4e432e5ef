// CanaryManager: transcribes a whole recording (16 kHz mono samples) into
// one string with a loaded Canary bundle.
//
// The audio is cut into 15 s windows every 12 s; each window runs through the
// preprocessor and encoder and then a greedy autoregressive decoder (decoder
// plus projection, one token per step from a fixed prompt); the windows' ids
// are spliced where they overlap and become text. A window whose decoder runs
// out of positions before its end token is decoded again as two overlapping
// halves, so a dense stretch of speech is never cut short without a word.
//
// Operations run one at a time per manager (an internal lock); they block
// while the models run. Models and prompt never change after construction and
// may be shared with other managers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxlet/asr/canary/canary_models.h"
#include "voxlet/asr/shared/token_stream_merge.h"
#include "voxlet/ml/ml_multi_array.h"

namespace voxlet {

class CanaryManager final {
 public:
  // Downloads (when needed) and loads the bundle of the precision, with the
  // default English prompt.
  static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                             const download::ProgressHandler& progressHandler = nullptr);

  // Throws ASRError::processingFailed for an empty prompt: the decoder needs
  // at least one filled position to read its first hidden state from.
  CanaryManager(CanaryModels models, std::vector<int32_t> prompt = CanaryConfig::defaultPrompt());

  // The file converted to 16 kHz mono samples, then transcribe(audio).
  std::string transcribe(const std::filesystem::path& audioURL);
  std::string transcribe(const std::vector<float>& audio);

  const std::vector<int32_t>& prompt() const { return prompt_; }
  // The decoder's sequence length: the last dimension it declares for
  // "input_ids", or CanaryConfig::maxDecoderSteps when it declares none.
  int64_t decoderSequenceLength() const { return sequenceLength_; }

  static std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t>& prefix,
                                                const std::vector<int64_t>& suffix, int windowTokens, int minMatch) {
    return voxlet::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
  }
  // Pieces joined, marks read as spaces, tags "<|…|>" removed, ends trimmed.
  static std::string detokenize(const Tokenizer& tokenizer, const std::vector<int64_t>& ids);

 private:
  struct MelFeatures {
    ml::MLMultiArrayPtr mel;
    ml::MLMultiArrayPtr length;
  };
  struct DecoderContext {
    ml::MLMultiArrayPtr embeddings;
    ml::MLMultiArrayPtr mask;
  };

  std::vector<int64_t> decodeStretch(const std::vector<float>& audio, size_t begin, size_t end, bool& saturated);
  WindowTokens transcribeWindow(const float* samples, size_t count);
  MelFeatures runPreprocessor(const float* samples, size_t count);
  std::pair<ml::MLMultiArrayPtr, int64_t> runEncoder(const MelFeatures& features);
  DecoderContext makeDecoderContext(const ml::MLMultiArray& encoder, int64_t encoderLength) const;
  WindowTokens greedyDecode(const DecoderContext& context);

  CanaryModels models_;
  std::vector<int32_t> prompt_;
  int64_t sequenceLength_;
  std::mutex mutex_;
};

}  // namespace voxlet
