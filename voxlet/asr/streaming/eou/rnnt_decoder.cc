/*
 * Greedy transducer decoding of one encoder chunk. decodeWithEOU walks the frames and asks one of
 * two interchangeable step functions for a token and the LSTM state that follows it, then decides
 * whether to keep that state. The last token and state live in the object between calls, so chunks
 * must be passed in stream order, with resetState before an unrelated stream.
 */
#include "voxlet/asr/streaming/eou/rnnt_decoder.h"

#include <algorithm>

#include "voxlet/asr/streaming/stream_arrays.h"

namespace voxlet {

namespace {

using ml::MLFeatureValue;

// Turns an absent output into an error carrying its name, so later code can use the array without
// a null check.
ml::MLMultiArrayPtr required(const ml::MLFeatureProvider& output, const std::string& name) {
  auto array = stream_arrays::arrayOutput(output, name);
  if (!array) throw RnntDecoderError::missingOutput(name);
  return array;
}

int32_t tokenOf(const ml::MLFeatureProvider& output) {
  auto array = required(output, "token_id");
  // An empty array counts as a missing output, because element 0 is read next.
  if (array->count() < 1) throw RnntDecoderError::missingOutput("token_id");
  return static_cast<int32_t>(array->number(0));
}

// The last time step of a decoder output [1, D, U] as [1, D, 1].
ml::MLMultiArrayPtr sliceDecoderStep(const ml::MLMultiArrayPtr& decoder) {
  const auto& shape = decoder->shape();
  // With U = 3 the column at index 2 is taken; a single step, or an array that is not
  // three-dimensional, is passed on as it is.
  if (shape.size() != 3 || shape[2] < 2) return decoder;
  return stream_arrays::column(*decoder, shape[2] - 1);
}

}  // namespace

RnntDecoder::RnntDecoder(ml::MLModelPtr decoderModel, ml::MLModelPtr jointModel, ml::MLModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
  // Fills the state arrays, which are null until then, so the first decode has inputs to feed.
  resetState();
}

ml::MLMultiArrayPtr RnntDecoder::makeZeroState(int64_t layers, int64_t hiddenSize) {
  return ml::MLMultiArray::make({layers, 1, hiddenSize}, ml::MLMultiArrayDataType::float32);
}

void RnntDecoder::resetState() {
  hState_ = makeZeroState(layers, hiddenSize);
  cState_ = makeZeroState(layers, hiddenSize);
  lastToken_ = blankId;
}

// Feeds the last token and state to the prediction network, then its output and the encoder frame
// to the joint network. The state comes from the first call and the token from the second.
RnntDecoder::Step RnntDecoder::runReferenceStep(int32_t token, const ml::MLMultiArrayPtr& h,
                                                const ml::MLMultiArrayPtr& c,
                                                const ml::MLMultiArrayPtr& encoderStep) const {
  ml::MLDictionaryFeatureProvider input({{"targets", MLFeatureValue::multiArray(stream_arrays::int32Array({1, 1}, token))},
                                         {"target_length", MLFeatureValue::multiArray(stream_arrays::int32Array({1}, 1))},
                                         {"h_in", MLFeatureValue::multiArray(h)},
                                         {"c_in", MLFeatureValue::multiArray(c)}});
  auto decoded = decoderModel_->prediction(input);
  auto decoderStep = sliceDecoderStep(required(*decoded, "decoder"));
  ml::MLDictionaryFeatureProvider jointInput({{"encoder_step", MLFeatureValue::multiArray(encoderStep)},
                                              {"decoder_step", MLFeatureValue::multiArray(decoderStep)}});
  auto joint = jointModel_->prediction(jointInput);
  const int32_t next = tokenOf(*joint);
  // Both state outputs are demanded even if the token is a blank and the caller will drop them.
  return {next, required(*decoded, "h_out"), required(*decoded, "c_out")};
}

// Gives the same Step as runReferenceStep from a single model call, so the decode loop need not
// know which one ran.
RnntDecoder::Step RnntDecoder::runFusedStep(int32_t token, const ml::MLMultiArrayPtr& h, const ml::MLMultiArrayPtr& c,
                                            const ml::MLMultiArrayPtr& encoderStep) const {
  ml::MLDictionaryFeatureProvider input({{"targets", MLFeatureValue::multiArray(stream_arrays::int32Array({1, 1}, token))},
                                         {"h_in", MLFeatureValue::multiArray(h)},
                                         {"c_in", MLFeatureValue::multiArray(c)},
                                         {"encoder_step", MLFeatureValue::multiArray(encoderStep)}});
  auto out = fusedModel_->prediction(input);
  const int32_t next = tokenOf(*out);
  return {next, required(*out, "h_out"), required(*out, "c_out")};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const ml::MLMultiArray& encoderOutput, int64_t /*timeOffset*/,
                                                     int64_t skipFrames, std::optional<int64_t> validOutLen) {
  DecodeResult result;
  const auto& shape = encoderOutput.shape();
  // An array of another rank yields an empty result, not an error, and leaves the state alone.
  if (shape.size() != 3) return result;
  const int64_t frames = shape[2];
  // With 4 frames, a valid length of 99 gives 4 and one of 2 gives 2.
  const int64_t limit = validOutLen ? std::min(frames, *validOutLen) : frames;
  if (limit <= skipFrames) return result;
  // The state moves on a copy and is stored only when the whole call succeeds.
  int32_t token = lastToken_;
  ml::MLMultiArrayPtr h = hState_, c = cState_;
  // A negative skipFrames starts at frame 0. The eouDetected test ends this loop after the inner
  // break, so the frames behind the end token are not decoded.
  for (int64_t t = std::max<int64_t>(0, skipFrames); t < limit && !result.eouDetected; ++t) {
    const auto encoderStep = stream_arrays::column(encoderOutput, t);
    // After two tokens the walk moves to the next frame without asking for a blank, which bounds
    // the model calls per frame.
    for (int64_t symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
      Step step = fusedModel_ ? runFusedStep(token, h, c, encoderStep) : runReferenceStep(token, h, c, encoderStep);
      // The end token is neither emitted nor fed back: token, h and c stay as the last real token
      // left them.
      if (step.token == eouId) {
        result.eouDetected = true;
        break;
      }
      // Leaving before the assignments below discards this step's h and c. The next frame
      // therefore starts from the same token and state, as the prediction network may advance only
      // on emitted tokens.
      if (step.token == blankId) break;
      result.tokenIds.push_back(step.token);
      result.tokenFrames.push_back(t);
      token = step.token;
      h = std::move(step.h);
      c = std::move(step.c);
    }
  }
  // Reached only if no step threw; before this, only the local copies changed.
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
  return result;
}

}  // namespace voxlet
