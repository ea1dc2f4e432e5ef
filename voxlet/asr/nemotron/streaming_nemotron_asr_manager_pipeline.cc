// One chunk of the English recognizer: features with the carried mel context,
// one call of the cache-aware encoder, and the greedy transducer decode of its
// frames with the LSTM prediction network.
#include "voxlet/asr/nemotron/nemotron_arrays.h"
#include "voxlet/asr/nemotron/nemotron_model_io.h"
#include "voxlet/asr/nemotron/streaming_nemotron_asr_manager.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/streaming/encoder_cache_manager.h"

namespace voxlet {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
using NemotronModelIO::arrayOutput;
using NemotronModelIO::int32Scalar;

namespace {

constexpr double kFrameSeconds = 0.08;
// Only a blank moves decoding on to the next frame, so without this limit a model that kept
// choosing tokens would never leave one.
constexpr int kMaxSymbolsPerFrame = 10;

// A dense float32 array of the shape, kept when it already has it.
void ensureStepArray(MLMultiArrayPtr& array, int64_t width) {
  // The width comes from the model's output, so the array is rebuilt only when a different width
  // turns up, not on each step.
  if (!array || !NemotronArrays::isStepShape(*array, width))
    array = MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
}

}  // namespace

MLMultiArrayPtr StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& fresh) const {
  // The cache pointer is null for the first chunk after a reset, when there is no earlier audio to
  // give context.
  return NemotronArrays::prependMelCache(melCache_.get(), fresh, config_.totalMelFrames, config_.melFeatures,
                                         config_.preEncodeCache);
}

MLMultiArrayPtr StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& fresh) const {
  // Cut from this chunk's own frames, not from the joined encoder input, to serve as left context
  // for the next chunk.
  return NemotronArrays::extractMelCache(fresh, config_.melFeatures, config_.preEncodeCache);
}

void StreamingNemotronAsrManager::processChunk(const std::vector<float>& samples) {
  if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
      !hState_ || !cState_)
    throw ASRError::notInitialized();

  // A failed chunk leaves the stream exactly as it was before it, so that the
  // caller's retry decodes it again from the same context.
  const size_t tokensBefore = accumulatedTokenIds_.size();
  // Decoding only appends to these two lists, so their old lengths are enough to undo it.
  const size_t timingsBefore = accumulatedTokenTimings_.size();
  // Holding the old pointers is enough, because a chunk swaps in new cache arrays and does not
  // write into the current ones.
  const MLMultiArrayPtr channelBefore = cacheChannel_, timeBefore = cacheTime_, lenBefore = cacheLen_;
  const MLMultiArrayPtr melCacheBefore = melCache_;
  try {
    const MLMultiArrayPtr fresh = melExtractor_->melSpectrogram(samples);
    ml::MLDictionaryFeatureProvider encoderInputs({
        {"mel", ml::MLFeatureValue::multiArray(prependMelCache(*fresh))},
        {"mel_length", ml::MLFeatureValue::multiArray(int32Scalar(config_.totalMelFrames))},
        {"cache_channel", ml::MLFeatureValue::multiArray(cacheChannel_)},
        {"cache_time", ml::MLFeatureValue::multiArray(cacheTime_)},
        {"cache_len", ml::MLFeatureValue::multiArray(cacheLen_)},
    });
    const auto output = encoder_->prediction(encoderInputs);
    auto caches = EncoderCacheManager::extractCachesFromOutput(*output, "cache_channel_out", "cache_time_out",
                                                               "cache_len_out");
    // A cache the encoder did not return keeps its previous value.
    if (caches.channel) cacheChannel_ = caches.channel;
    if (caches.time) cacheTime_ = caches.time;
    if (caches.len) cacheLen_ = caches.len;
    const MLMultiArrayPtr encoded = arrayOutput(*output, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    NemotronArrays::requireFloatArray(*encoded, "The encoder output");
    // decodeFrames() reads the feature width from dimension 1 and the frame count from dimension
    // 2.
    if (encoded->shape().size() < 3) throw ASRError::processingFailed("The encoder output has fewer than 3 dimensions");
    // Replaced only now, since the encoder input above still needed the previous chunk's frames.
    melCache_ = extractMelCache(*fresh);

    std::vector<int64_t> chunkTokens;
    // Decoding works on local copies of the token and LSTM state. The members take them over only
    // once every frame has succeeded, which is why the catch block has no need to restore them.
    int32_t token = lastToken_;
    MLMultiArrayPtr h = hState_, c = cState_;
    decodeFrames(*encoded, chunkTokens, token, h, c);

    // Advanced after decoding, because decodeFrames() adds the old base to its frame index. If
    // each chunk gives 7 frames, the second chunk starts at frame 7, or 0.56 s.
    absoluteFrameBase_ += encoded->shape()[2];
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    // Queues the whole running text since the last finish or reset, not just this chunk's words,
    // and only when the chunk added a token.
    if (!chunkTokens.empty() && partialCallback_ && tokenizer_) partials_.push(partialCallback_, decodedText());
    processedChunks_ += 1;
  } catch (...) {
    accumulatedTokenIds_.resize(tokensBefore);
    accumulatedTokenTimings_.resize(timingsBefore);
    cacheChannel_ = channelBefore;
    cacheTime_ = timeBefore;
    cacheLen_ = lenBefore;
    melCache_ = melCacheBefore;
    throw;
  }
}

// Greedy transducer search. On each frame the best symbol is taken repeatedly: a token is recorded
// and fed back with its new LSTM state on the same frame, and a blank ends the frame. Token, h and
// c are updated in place for the caller, while tokens and timings go straight to the members, from
// which processChunk() removes them on failure.
void StreamingNemotronAsrManager::decodeFrames(const MLMultiArray& encoded, std::vector<int64_t>& chunkTokens,
                                               int32_t& token, MLMultiArrayPtr& h, MLMultiArrayPtr& c) {
  const int64_t frames = encoded.shape()[2];
  if (frames == 0) return;
  ensureStepArray(encoderStep_, encoded.shape()[1]);
  if (!tokenInput_) tokenInput_ = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  if (!tokenLength_) tokenLength_ = int32Scalar(1);
  const ml::MLPredictionOptions options;

  for (int64_t t = 0; t < frames; ++t) {
    NemotronArrays::fillEncoderStep(*encoderStep_, encoded, t);
    int emitted = 0;
    while (emitted < kMaxSymbolsPerFrame) {
      tokenInput_->data<int32_t>()[0] = token;
      MLMultiArrayPtr logits, hOut, cOut;
      // The fused model does prediction and joint in one call. The other branch runs the two in
      // turn, and both leave logits, hOut and cOut for the shared code below.
      if (decoderJoint_) {
        fusedInputs_.set(0, tokenInput_);
        fusedInputs_.set(1, tokenLength_);
        fusedInputs_.set(2, h);
        fusedInputs_.set(3, c);
        fusedInputs_.set(4, encoderStep_);
        const auto out = decoderJoint_->prediction(fusedInputs_, options);
        logits = arrayOutput(*out, "logits");
        hOut = arrayOutput(*out, "h_out");
        cOut = arrayOutput(*out, "c_out");
        if (!logits || !hOut || !cOut) throw ASRError::processingFailed("Fused decoder_joint failed");
      } else {
        decoderInputs_.set(0, tokenInput_);
        decoderInputs_.set(1, tokenLength_);
        decoderInputs_.set(2, h);
        decoderInputs_.set(3, c);
        const auto decoded = decoder_->prediction(decoderInputs_, options);
        const MLMultiArrayPtr decoderOut = arrayOutput(*decoded, "decoder_out");
        hOut = arrayOutput(*decoded, "h_out");
        cOut = arrayOutput(*decoded, "c_out");
        if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed("Decoder failed");
        NemotronArrays::requireFloatArray(*decoderOut, "The decoder output");
        if (decoderOut->shape().size() < 3)
          throw ASRError::processingFailed("The decoder output has fewer than 3 dimensions");
        // The joint wants a single decoder step of shape 1 x width x 1, so the output is copied
        // into a reused array of that shape.
        ensureStepArray(decoderStep_, decoderOut->shape()[1]);
        NemotronArrays::fillDecoderSlice(*decoderStep_, *decoderOut);
        jointInputs_.set(0, encoderStep_);
        jointInputs_.set(1, decoderStep_);
        const auto joined = joint_->prediction(jointInputs_, options);
        logits = arrayOutput(*joined, "logits");
        if (!logits) throw ASRError::processingFailed("Joint failed");
      }
      const int64_t k = NemotronArrays::argmax(*logits);
      // A negative index means there was no logit to choose from.
      if (k < 0) throw ASRError::processingFailed("The joint returned no logits");
      // The new state is dropped here: the prediction network advances only on real tokens, so the
      // next frame starts from the same token, h and c.
      if (k == config_.blankIdx) break;
      chunkTokens.push_back(k);
      accumulatedTokenIds_.push_back(k);
      // With a base of 14 and t = 3, the token spans 1.36 s to 1.44 s. Tokens emitted on the same
      // frame share these times.
      const double start = static_cast<double>(absoluteFrameBase_ + t) * kFrameSeconds;
      // An id without a piece still gets a timing, with empty text, so the timings stay in step
      // with the token ids.
      const std::string* piece = tokenizer_ ? tokenizer_->piece(k) : nullptr;
      accumulatedTokenTimings_.push_back({piece ? *piece : std::string(), k, start, start + kFrameSeconds, 1.0f});
      h = hOut;
      c = cOut;
      token = static_cast<int32_t>(k);
      ++emitted;
    }
  }
  // The providers would otherwise keep the last step's state arrays alive.
  fusedInputs_.clear();
  decoderInputs_.clear();
  jointInputs_.clear();
}

// Runs the encoder once on made-up features, with the fresh caches as input. The returned caches
// are ignored, so the probe does not move the stream forward.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
  auto mel = MLMultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
  float* m = mel->data<float>();
  // Values climb from 0.10 to 0.26 and start over every 17 elements. No input is zero, so an
  // all-zero output cannot be put down to silent input.
  for (int64_t i = 0; i < mel->count(); ++i) m[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
  ml::MLDictionaryFeatureProvider inputs({
      {"mel", ml::MLFeatureValue::multiArray(mel)},
      {"mel_length", ml::MLFeatureValue::multiArray(int32Scalar(config_.totalMelFrames))},
      {"cache_channel", ml::MLFeatureValue::multiArray(cacheChannel_)},
      {"cache_time", ml::MLFeatureValue::multiArray(cacheTime_)},
      {"cache_len", ml::MLFeatureValue::multiArray(cacheLen_)},
  });
  const auto output = encoder_->prediction(inputs);
  const MLMultiArrayPtr encoded = arrayOutput(*output, "encoded");
  if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
  // A single non-zero value is enough to pass.
  return NemotronArrays::anyNonZero(*encoded);
}

}  // namespace voxlet
