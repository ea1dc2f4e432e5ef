/*
 * Runs a greedy search over encoder frames: the joint network combines one encoder column with the
 * latest prediction output and names a token. Blank moves on to the next frame; another token is
 * recorded and fed to the prediction network, and the same frame is tried again. decode() starts
 * from the state left by the previous call, so reset() has to come between unrelated pieces of
 * audio.
 */
#include "voxlet/asr/streaming/unified/unified_rnnt_decoder.h"

#include <algorithm>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/stream_arrays.h"
#include "voxlet/asr/streaming/unified/unified_feature_providers.h"

namespace voxlet {

UnifiedRnntDecoder::UnifiedRnntDecoder(ml::MLModelPtr decoderModel, ml::MLModelPtr jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)), config_(config) {
  reset();
}

void UnifiedRnntDecoder::reset() {
  // Both arrays are made before either member changes, so a failed allocation leaves the old state
  // whole.
  auto h = ml::MLMultiArray::make({config_.decoderLayers, 1, config_.decoderHidden}, ml::MLMultiArrayDataType::float32);
  auto c = ml::MLMultiArray::make({config_.decoderLayers, 1, config_.decoderHidden}, ml::MLMultiArrayDataType::float32);
  hState_ = std::move(h);
  cState_ = std::move(c);
  // Blank serves as the start token for the first decoder run after a reset.
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(int64_t token, const ml::MLMultiArrayPtr& h,
                                                               const ml::MLMultiArrayPtr& c) const {
  UnifiedDecoderFeatureProvider input(stream_arrays::int32Array({1, 1}, token), stream_arrays::int32Array({1}, 1), h, c);
  auto out = decoderModel_->prediction(input);
  DecoderStep step{stream_arrays::arrayOutput(*out, "decoder"), stream_arrays::arrayOutput(*out, "h_out"),
                   stream_arrays::arrayOutput(*out, "c_out")};
  if (!step.output || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
  return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const ml::MLMultiArray& encoded,
                                                                     int64_t frameBegin, int64_t frameEnd,
                                                                     int64_t globalFrameOffset) {
  std::vector<Emission> emissions;
  int64_t token = lastToken_;
  // The search works on local copies, and the members are written only after the loop; that is
  // what keeps them unchanged when a model call throws.
  ml::MLMultiArrayPtr h = hState_, c = cState_;
  DecoderStep g = runDecoder(token, h, c);
  for (int64_t t = std::max<int64_t>(0, frameBegin); t < frameEnd; ++t) {
    const auto encoderStep = stream_arrays::column(encoded, t);
    // Bounds the tokens taken from one frame, so a joint that never answers blank cannot hold the
    // loop on it.
    for (int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
      UnifiedJointDecisionFeatureProvider jointInput(encoderStep, g.output);
      auto joint = jointDecisionModel_->prediction(jointInput);
      const auto k = stream_arrays::firstInteger(*joint, "token_id");
      if (!k) throw ASRError::processingFailed("Unified joint decision missing token_id");
      if (*k == config_.blankIdx) break;
      float prob = 0;
      // The probability is optional, unlike token_id: without it the emission is kept with 0.
      if (auto p = stream_arrays::arrayOutput(*joint, "token_prob"); p && p->count() > 0)
        prob = static_cast<float>(p->number(0));
      emissions.push_back({*k, globalFrameOffset + t, prob});
      token = *k;
      // g still holds the state from before the new token. Example: blank fed with s0 gives s1; on
      // emitting 7, h and c become s1 and 7 is fed with s1. Storing 7 with s1 lets the next call
      // repeat that run and get the same output.
      h = g.h;
      c = g.c;
      g = runDecoder(token, h, c);
    }
  }
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
  return emissions;
}

}  // namespace voxlet
