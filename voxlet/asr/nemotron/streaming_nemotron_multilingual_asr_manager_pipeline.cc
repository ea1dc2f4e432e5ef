// One chunk of the multilingual recognizer: the loudness gate, the encoder (or
// the output prepared while the previous chunk was decoded), the preparation of
// the next chunk on the worker, the greedy decode with the first usable step
// model (or speculative blank decoding), the commit of the decoder state and
// the partial transcript, and the take-over of the prepared next chunk.
#include <chrono>
#include <cmath>
#include <limits>

#include "voxlet/asr/nemotron/nemotron_arrays.h"
#include "voxlet/asr/nemotron/nemotron_model_io.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/shared/asr_constants.h"

namespace voxlet {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
using NemotronModelIO::arrayOutput;
using NemotronModelIO::int32Scalar;
using NemotronModelIO::optionsOr;

namespace {

// Bounds the inner decode loop. A frame that keeps giving tokens is left after the tenth, so a
// model that never answers blank cannot hold up the chunk.
constexpr int kMultilingualMaxSymbolsPerFrame = 10;

// A steady clock does not jump when the system time is changed, so differences of two readings are
// usable as durations; a single reading has no meaning as a time of day.
uint64_t nowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// An array of its own with the same shape, type and values (a model's output
// backing is rewritten by the model's next prediction).
MLMultiArrayPtr detachedCopy(const MLMultiArrayPtr& a) {
  // Null passes through because the encoder projection is optional and may be absent.
  if (!a) return nullptr;
  auto copy = MLMultiArray::make(a->shape(), a->dataType());
  ml::copyArrayElements(*a, *copy);
  return copy;
}

}  // namespace

// Works on its arguments alone and changes no member of the manager. The cache may be null, and it
// is passed on as a null pointer.
ml::MLMultiArrayPtr StreamingNemotronMultilingualAsrManager::prependMelCachePure(const MLMultiArrayPtr& melCache,
                                                                                const MLMultiArray& chunkMel,
                                                                                int64_t totalMelFrames,
                                                                                int64_t melFeatures,
                                                                                int64_t preEncodeCache) {
  return NemotronArrays::prependMelCache(melCache.get(), chunkMel, totalMelFrames, melFeatures, preEncodeCache);
}

ml::MLMultiArrayPtr StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel,
                                                                                int64_t melFeatures,
                                                                                int64_t preEncodeCache) {
  return NemotronArrays::extractMelCache(chunkMel, melFeatures, preEncodeCache);
}

// Tells whether a chunk is quiet enough to skip. Quiet chunks are still decoded until
// vadHangoverChunks of them have come in a row, which keeps soft word endings. With a hangover of
// 3, the first two quiet chunks are decoded and the third and later ones skipped, until a loud
// chunk sets the count back to 0.
bool StreamingNemotronMultilingualAsrManager::gateSkips(std::span<const float> samples) {
  const NemotronMultilingualSettings settings = NemotronMultilingualSettings::process();
  // Written as a negation so that a threshold that is not a number turns the gate off, just like
  // zero or a negative one.
  if (!(settings.vadRmsThreshold > 0)) return false;
  // An empty chunk counts as quiet without its loudness being computed, as there is nothing to
  // average.
  const bool low = samples.empty() || NemotronModelIO::rootMeanSquare(samples) < settings.vadRmsThreshold;
  if (!low) {
    vadConsecutiveLowChunks_ = 0;
    return false;
  }
  vadConsecutiveLowChunks_ += 1;
  return vadConsecutiveLowChunks_ >= settings.vadHangoverChunks;
}

// Either commits a whole chunk or throws with the transcript, timings, detected language, bias
// tail and decoder state as they were. After a failed decode the encoder output is kept, so a
// second call with the same samples goes straight to decoding.
void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> samples,
                                                           std::optional<std::span<const float>> nextChunkSamples) {
  if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
      !tokenizer_)
    throw ASRError::notInitialized();
  stats_.chunkCount += 1;
  // Taken before the gate changes the counter. A chunk that fails and is sent again would
  // otherwise count twice towards the hangover.
  const int64_t lowChunksBefore = vadConsecutiveLowChunks_;
  if (gateSkips(samples)) {
    stats_.vadSkipCount += 1;
    // Skipped audio still takes time, so the base moves on by the frames the chunk would have
    // filled. The division drops a remainder smaller than one frame.
    absoluteFrameBase_ += static_cast<int64_t>(samples.size()) / ASRConstants::samplesPerEncoderFrame;
    return;
  }
  const uint64_t t0 = nowNanos();

  // What a failed chunk puts back, so that calling again decodes it anew.
  const size_t tokensBefore = accumulatedTokenIds_.size();
  const size_t timingsBefore = accumulatedTokenTimings_.size();
  const std::optional<std::string> languageBefore = firstDetectedLanguage_;
  std::optional<std::vector<char32_t>> biasTailBefore;
  // The bias keeps a tail of observed tokens that each new token changes, so it needs a copy of
  // its own and cannot be restored from a length.
  if (vocabularyBias_) biasTailBefore = vocabularyBias_->tail();

  MLMultiArrayPtr encoded, encoderProj;
  // The caches were moved forward when this output was taken over at the end of the previous call,
  // or when a failed decode kept it, so encoding the samples again would apply the chunk twice.
  // The exchange empties the members, so an output is used once.
  if (prefetchedEncoded_) {
    encoded = std::exchange(prefetchedEncoded_, nullptr);
    encoderProj = std::exchange(prefetchedEncoderProj_, nullptr);
    stats_.prepNanos += nowNanos() - t0;
  } else {
    // Keeping the pointers is sufficient, as the code below puts new arrays in the members and
    // does not write into the old ones.
    const MLMultiArrayPtr channelBefore = cacheChannel_, timeBefore = cacheTime_, lenBefore = cacheLen_;
    const MLMultiArrayPtr melCacheBefore = melCache_;
    try {
      const MLMultiArrayPtr mel = melExtractor_->melSpectrogram(samples);
      stats_.prepNanos += nowNanos() - t0;
      const uint64_t encStart = nowNanos();
      const bool stateful = encoderState_ != nullptr;
      std::map<std::string, ml::MLFeatureValue> features{
          {"mel", ml::MLFeatureValue::multiArray(NemotronArrays::prependMelCache(
                      melCache_.get(), *mel, config_.totalMelFrames, config_.melFeatures, config_.preEncodeCache))},
          {"mel_length", ml::MLFeatureValue::multiArray(int32Scalar(config_.totalMelFrames))},
          {"cache_len", ml::MLFeatureValue::multiArray(cacheLen_)},
          {"prompt_id", ml::MLFeatureValue::multiArray(int32Scalar(currentPromptId_))},
      };
      // A stateful encoder holds these two caches in its state and is given just the cache length;
      // the other kind receives all three and returns them as outputs.
      if (!stateful) {
        features["cache_channel"] = ml::MLFeatureValue::multiArray(cacheChannel_);
        features["cache_time"] = ml::MLFeatureValue::multiArray(cacheTime_);
      }
      const ml::MLDictionaryFeatureProvider inputs(std::move(features));
      const auto output = stateful ? encoder_->prediction(inputs, *encoderState_, optionsOr(encoderPredictionOptions_))
                                   : encoder_->prediction(inputs, optionsOr(encoderPredictionOptions_));
      if (stateful) {
        if (auto len = arrayOutput(*output, "cache_len_out")) cacheLen_ = len;
      } else {
        if (auto channel = arrayOutput(*output, "cache_channel_out")) cacheChannel_ = channel;
        if (auto time = arrayOutput(*output, "cache_time_out")) cacheTime_ = time;
        if (auto len = arrayOutput(*output, "cache_len_out")) cacheLen_ = len;
      }
      encoded = arrayOutput(*output, "encoded");
      if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
      // The frame count is read from the third dimension further down, so an output of lower rank
      // is refused before that access.
      if (encoded->shape().size() < 3)
        throw ASRError::processingFailed("The encoder output has fewer than 3 dimensions");
      // May be null. Without it the speculative decode and the b3b1 step are not used, and the
      // chunk is decoded from the full encoder output.
      encoderProj = arrayOutput(*output, "encoder_proj");
      stats_.encNanos += nowNanos() - encStart;
      // Replaced after the encoder output has passed its checks. The frames kept here go in front
      // of the next chunk's mel, giving the encoder its left context.
      melCache_ = NemotronArrays::extractMelCache(*mel, config_.melFeatures, config_.preEncodeCache);
    } catch (...) {
      cacheChannel_ = channelBefore;
      cacheTime_ = timeBefore;
      cacheLen_ = lenBefore;
      melCache_ = melCacheBefore;
      vadConsecutiveLowChunks_ = lowChunksBefore;
      throw;
    }
  }

  // Collects what the worker needs as values and shared pointers, so that its preparation does not
  // read members that this thread changes during the decode. The caches and the mel cache already
  // describe the end of the current chunk, which is what the next one continues from.
  NemotronNextChunk::Inputs next;
  next.nextChunkSamples = nextChunkSamples;
  next.encoderIsStateful = encoderState_ != nullptr;
  next.cacheChannel = cacheChannel_;
  next.cacheTime = cacheTime_;
  next.cacheLen = cacheLen_;
  next.melExtractor = prefetchMelExtractor_;
  next.melCache = melCache_;
  next.promptId = currentPromptId_;
  next.totalMelFrames = config_.totalMelFrames;
  next.melFeatures = config_.melFeatures;
  next.preEncodeCache = config_.preEncodeCache;
  next.encoder = encoder_;
  next.vadRmsThreshold = NemotronMultilingualSettings::process().vadRmsThreshold;
  next.tripleStageDisabled = NemotronMultilingualSettings::tripleStageDisabled();
  // The conditions against preparing ahead are tested here, before any work is handed over; when
  // they hold, the next call encodes its chunk itself.
  if (!NemotronNextChunk::givesUp(next)) nextChunk_.start(std::move(next));

  const uint64_t decStart = nowNanos();
  const int64_t frames = encoded->shape()[2];
  // The decode moves this cursor and leaves the members alone. They are assigned after it has
  // finished, so a throw in the middle needs no restoring of the last token or the decoder state.
  DecodeCursor cursor{lastToken_, hState_, cState_, {}};
  try {
    // The speculative path needs the batched joint, a separate decoder and the projection
    // together. When one is missing, the chunk goes through the frame loop.
    if (NemotronMultilingualSettings::smartSpeculativeWanted() && jointNoEncProjBatched_ && decoder_ && encoderProj) {
      runSpeculativeBlankDecodeV2(encoded, encoderProj, frames, cursor);
    } else if (frames > 0) {
      decodeFrameByFrame(encoded, encoderProj, cursor);
    }
  } catch (...) {
    // The worker has to be finished before anything is put back. Its result is dropped, as the
    // retry starts the preparation anew.
    nextChunk_.cancelAndAwait();
    accumulatedTokenIds_.resize(tokensBefore);
    accumulatedTokenTimings_.resize(timingsBefore);
    firstDetectedLanguage_ = languageBefore;
    if (vocabularyBias_ && biasTailBefore) vocabularyBias_->restoreTail(std::move(*biasTailBefore));
    // Undoes the gate's count for this chunk, since the retry passes through the gate again.
    vadConsecutiveLowChunks_ = lowChunksBefore;
    // The caches already describe the end of this chunk; keeping its encoder
    // output as the prepared chunk lets the retry decode the same frames.
    prefetchedEncoded_ = detachedCopy(encoded);
    prefetchedEncoderProj_ = detachedCopy(encoderProj);
    throw;
  }

  stats_.decNanos += nowNanos() - decStart;
  lastToken_ = cursor.token;
  hState_ = cursor.h;
  cState_ = cursor.c;
  // A chunk of blanks alone leaves the text unchanged and sends no partial. Otherwise the whole
  // transcript so far is decoded, not just the new tokens, so the callback receives the full text.
  if (!cursor.newTokens.empty() && partialCallback_)
    partials_.push(partialCallback_, tokenizer_->decode(accumulatedTokenIds_).text);

  try {
    // An empty result means that nothing was prepared, and the members stay at the end of the
    // chunk just decoded. A prepared output is taken together with the caches that belong to it;
    // taking one without the other would encode the following chunk from the wrong position.
    if (auto prepared = nextChunk_.await()) {
      prefetchedEncoded_ = prepared->encoded;
      prefetchedEncoderProj_ = prepared->encoderProj;
      cacheChannel_ = prepared->cacheChannel;
      cacheTime_ = prepared->cacheTime;
      cacheLen_ = prepared->cacheLen;
      melCache_ = prepared->newMelCache;
    }
  } catch (const std::exception& e) {
    // The chunk just decoded stands; the next one is encoded by its own call,
    // where a lasting failure is reported.
    logger_.warning(std::string("Preparing the next chunk failed; it will be encoded on its own: ") + e.what());
  }
  // Moves on after the decode, because appendTokenTiming adds the base to the frame index within
  // the chunk. After a first chunk of 14 frames, frame 0 of the next one starts at 14 * 0.08 =
  // 1.12 seconds.
  absoluteFrameBase_ += frames;
  processedChunks_ += 1;
}

// Picks the step model for one symbol from what is loaded. The b3b1 path is taken first, but just
// when the caller has a projection row. Throws when neither a fused model nor the pair of decoder
// and joint is usable.
StreamingNemotronMultilingualAsrManager::StepPath StreamingNemotronMultilingualAsrManager::chooseStepPath(
    bool haveProjectionRow) const {
  if (decoderJointNoEncProj_ && haveProjectionRow) return StepPath::b3b1;
  if (decoderJointArgmax_) {
    // The argmax model returns a finished token id and no logits, so there is nothing for a bias
    // to act on. With a bias set, a path that gives logits is preferred; without such a path, b2
    // is still used.
    if (vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_))) return decoderJoint_ ? StepPath::b1 : StepPath::bare;
    return StepPath::b2;
  }
  if (decoderJoint_) return StepPath::b1;
  if (decoder_ && joint_) return StepPath::bare;
  throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

// Fills slots 0 and 1, the token and its length, which the step providers have in common. The
// remaining slots are left to the caller.
void StreamingNemotronMultilingualAsrManager::setTokenInputs(ReusableFeatureProvider& provider, int32_t token,
                                                             bool tokenArraysOff) {
  // Overwriting one array for each step saves an allocation. The type and size are checked before
  // the raw write, and with tokenArraysOff each step gets arrays of its own.
  if (!tokenArraysOff && tokenInputBuf_ && tokenInputBuf_->dataType() == MLMultiArrayDataType::int32 &&
      tokenInputBuf_->count() >= 1) {
    tokenInputBuf_->data<int32_t>()[0] = token;
    provider.set(0, tokenInputBuf_);
  } else {
    auto t = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    t->data<int32_t>()[0] = token;
    provider.set(0, t);
  }
  provider.set(1, !tokenArraysOff && tokenLenBuf_ ? tokenLenBuf_ : int32Scalar(1));
}

std::shared_ptr<ml::MLFeatureProvider> StreamingNemotronMultilingualAsrManager::predictFused(
    const ml::MLModel& model, const std::optional<ml::MLPredictionOptions>& options, const DecodeCursor& cursor,
    const MLMultiArrayPtr& encoderStep, bool tokenArraysOff) {
  // The slots follow a fixed order: token, length, the two decoder states, encoder column. The b1
  // and b2 models share this provider, so it always has to be filled completely before a
  // prediction.
  setTokenInputs(fusedInputs_, cursor.token, tokenArraysOff);
  fusedInputs_.set(2, cursor.h);
  fusedInputs_.set(3, cursor.c);
  fusedInputs_.set(4, encoderStep);
  return model.prediction(fusedInputs_, optionsOr(options));
}

// Runs one decoder and joint step and returns the token with the new states. The cursor is just
// read, so the caller decides whether the step counts: on blank the returned states are dropped,
// on a token they are taken over by emit.
StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::runStep(
    StepPath path, const DecodeCursor& cursor, const MLMultiArrayPtr& encoderStep,
    const MLMultiArrayPtr& projectionStep, bool tokenArraysOff, const char* drain) {
  // `drain` names the speculative drain in the messages; the drain's bare
  // step runs with fresh options.
  auto fail = [&](const char* loopMessage, const char* drainMessage) {
    return ASRError::processingFailed(drain ? drainMessage : loopMessage);
  };
  StepResult r;
  switch (path) {
    case StepPath::b3b1: {
      setTokenInputs(projectedInputs_, cursor.token, tokenArraysOff);
      projectedInputs_.set(2, cursor.h);
      projectedInputs_.set(3, cursor.c);
      projectedInputs_.set(4, projectionStep);
      const auto out =
          decoderJointNoEncProj_->prediction(projectedInputs_, optionsOr(decoderJointNoEncProjPredictionOptions_));
      const auto logits = arrayOutput(*out, "logits");
      r.h = arrayOutput(*out, "h_out");
      r.c = arrayOutput(*out, "c_out");
      // Both states are required along with the scores, because an emitted token would otherwise
      // leave the cursor without a state for the next step.
      if (!logits || !r.h || !r.c) throw fail("B3+B1 fused decoder_joint_noencproj failed", "Drain B3+B1 failed");
      r.token = selectToken(*logits);
      return r;
    }
    case StepPath::b2: {
      const auto out = predictFused(*decoderJointArgmax_, decoderJointArgmaxPredictionOptions_, cursor, encoderStep,
                                    tokenArraysOff);
      const auto tokenId = arrayOutput(*out, "token_id");
      r.h = arrayOutput(*out, "h_out");
      r.c = arrayOutput(*out, "c_out");
      // The count is checked as well, so that reading element 0 below stays within the array.
      if (!tokenId || !r.h || !r.c || tokenId->count() < 1)
        throw fail("Triple-fused decoder_joint_argmax failed", "Drain B2 failed");
      // The id comes out of the array as a number that need not be of integer type, so it is
      // rounded to the nearest integer and not cut off.
      r.token = static_cast<int64_t>(std::llround(NemotronArrays::valueAt(*tokenId, 0)));
      return r;
    }
    case StepPath::b1: {
      const auto out =
          predictFused(*decoderJoint_, decoderJointPredictionOptions_, cursor, encoderStep, tokenArraysOff);
      const auto logits = arrayOutput(*out, "logits");
      r.h = arrayOutput(*out, "h_out");
      r.c = arrayOutput(*out, "c_out");
      if (!logits || !r.h || !r.c) throw fail("Fused decoder_joint failed", "Drain B1 failed");
      r.token = selectToken(*logits);
      return r;
    }
    case StepPath::bare: {
      // chooseStepPath gives the bare path just when both models are loaded. The check serves
      // callers that name the path themselves.
      if (!joint_) throw ASRError::processingFailed("No decode path: the bare decoder has no joint to score with");
      setTokenInputs(decoderInputs_, cursor.token, tokenArraysOff);
      decoderInputs_.set(2, cursor.h);
      decoderInputs_.set(3, cursor.c);
      // The drain's bare step runs with fresh options (a conditional would copy the stored ones).
      static const ml::MLPredictionOptions fresh;
      const ml::MLPredictionOptions& decoderOptions = drain ? fresh : optionsOr(decoderPredictionOptions_);
      const ml::MLPredictionOptions& jointOptions = drain ? fresh : optionsOr(jointPredictionOptions_);
      const auto decoded = decoder_->prediction(decoderInputs_, decoderOptions);
      const auto decoderOut = arrayOutput(*decoded, "decoder_out");
      r.h = arrayOutput(*decoded, "h_out");
      r.c = arrayOutput(*decoded, "c_out");
      if (!decoderOut || !r.h || !r.c) throw fail("Decoder failed", "Drain decoder failed");
      NemotronArrays::requireFloatArray(*decoderOut, "The decoder output");
      if (decoderOut->shape().size() < 3) throw ASRError::processingFailed("The decoder output has fewer than 3 dimensions");
      // The slice is kept between steps and made again when the decoder's channel count differs
      // from its shape, for instance after loading another model.
      if (!decoderSliceBuf_ || !NemotronArrays::isStepShape(*decoderSliceBuf_, decoderOut->shape()[1]))
        decoderSliceBuf_ = MLMultiArray::make({1, decoderOut->shape()[1], 1}, MLMultiArrayDataType::float32);
      // The joint expects a single step, so the decoder output is brought into the shape {1,
      // channels, 1} before it goes in.
      NemotronArrays::fillDecoderSlice(*decoderSliceBuf_, *decoderOut);
      jointInputs_.set(0, encoderStep);
      jointInputs_.set(1, decoderSliceBuf_);
      const auto joined = joint_->prediction(jointInputs_, jointOptions);
      const auto logits = arrayOutput(*joined, "logits");
      if (!logits) throw fail("Joint failed", "Drain joint failed");
      r.token = selectToken(*logits);
      return r;
    }
  }
  throw ASRError::processingFailed("Unknown decode path");
}

namespace {

// The frame's column in the reusable array when it has the column's shape,
// else in a new one.
MLMultiArrayPtr encoderColumn(const MLMultiArrayPtr& reusable, const MLMultiArray& encoded, int64_t t) {
  // The returned array may be the reusable one, which the next frame overwrites, so it must not be
  // kept beyond the current frame.
  if (reusable && NemotronArrays::isStepShape(*reusable, encoded.shape()[1])) {
    NemotronArrays::fillEncoderStep(*reusable, encoded, t);
    return reusable;
  }
  return NemotronArrays::extractEncoderStep(encoded, t);
}

MLMultiArrayPtr projectionRow(const MLMultiArrayPtr& reusable, const MLMultiArray& encoderProj, int64_t t) {
  const auto& s = encoderProj.shape();
  // The reusable row must be exactly {1, 1, width}, with the width of the projection's third
  // dimension. Anything else goes to the extraction below, which returns a row of its own.
  if (s.size() >= 3 && reusable && reusable->shape().size() == 3 && reusable->shape()[0] == 1 &&
      reusable->shape()[1] == 1 && reusable->shape()[2] == s[2]) {
    NemotronArrays::fillEncoderProjStep(*reusable, encoderProj, t);
    return reusable;
  }
  return NemotronArrays::extractEncoderProjStep(encoderProj, t);
}

}  // namespace

// Greedy decoding: each frame is asked for tokens until the model answers blank or the limit is
// reached. If a frame gives 57, 12 and then blank, that makes three steps and two emitted tokens,
// both timed at that frame.
void StreamingNemotronMultilingualAsrManager::decodeFrameByFrame(const MLMultiArrayPtr& encoded,
                                                                 const MLMultiArrayPtr& encoderProj,
                                                                 DecodeCursor& cursor) {
  const int64_t frames = encoded->shape()[2];
  for (int64_t t = 0; t < frames; ++t) {
    // Filled once per frame, outside the inner loop, because all symbols of a frame are scored
    // against the same encoder column.
    const MLMultiArrayPtr step = encoderColumn(encoderStepBuf_, *encoded, t);
    MLMultiArrayPtr row;
    if (encoderProj && decoderJointNoEncProj_) row = projectionRow(encoderProjStepBuf_, *encoderProj, t);
    const bool tokenArraysOff = NemotronMultilingualSettings::tokenPreallocationDisabled();
    for (int emitted = 0; emitted < kMultilingualMaxSymbolsPerFrame; ++emitted) {
      const StepResult r = runStep(chooseStepPath(row != nullptr), cursor, step, row, tokenArraysOff, nullptr);
      // Blank moves on to the next frame without taking the new states, so the decoder state
      // depends on the emitted tokens alone and not on the number of blanks between them.
      if (r.token == config_.blankIdx) break;
      emit(r.token, t, r.h, r.c, cursor);
    }
  }
}

// Records an accepted token in the chunk's list, the transcript, the timings and the cursor. The
// next step then starts from this token and its states.
void StreamingNemotronMultilingualAsrManager::emit(int64_t token, int64_t frameInChunk, const MLMultiArrayPtr& h,
                                                   const MLMultiArrayPtr& c, DecodeCursor& cursor) {
  // Checked before anything is recorded, because the decoder takes the token as a 32-bit integer
  // and a wider id would be changed by the cast.
  if (token < std::numeric_limits<int32_t>::min() || token > std::numeric_limits<int32_t>::max())
    throw ASRError::processingFailed("Token id " + std::to_string(token) + " does not fit the decoder's token input");
  cursor.newTokens.push_back(token);
  accumulatedTokenIds_.push_back(token);
  appendTokenTiming(token, frameInChunk);
  cursor.token = static_cast<int32_t>(token);
  cursor.h = h;
  cursor.c = c;
  // A language tag stays among the token ids and moves the decoder like any other token, but it is
  // also reported as the detected language, without its angle brackets.
  if (config_.langTagTokenIds.count(token)) {
    if (auto piece = tokenizerPiece(token)) recordDetectedLanguage(NemotronMultilingualTokenizer::stripAngleBrackets(*piece));
  }
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(int64_t tokenId, int64_t frameInChunk) {
  // Comes before the return for language tags, so the bias sees the complete token sequence,
  // including tags that get no timing.
  if (vocabularyBias_) vocabularyBias_->observe(tokenId);
  if (config_.langTagTokenIds.count(tokenId)) return;
  // One encoder frame covers 0.08 seconds. Frame 3 of a chunk with a base of 14 gives 17 * 0.08 =
  // 1.36 as the start and 1.44 as the end.
  const double start = static_cast<double>(frameInChunk + absoluteFrameBase_) * 0.08;
  const std::string* piece = tokenizer_ ? tokenizer_->piece(tokenId) : nullptr;
  // An id unknown to the tokenizer still gets its entry, with an empty text, so that the timing is
  // not lost.
  accumulatedTokenTimings_.push_back({piece ? *piece : std::string(), tokenId, start, start + 0.08, 1.0f});
}

// Decodes the single id. A language tag comes back from the tokenizer as a detected language and
// not as text, so its brackets are put on again here. Empty when the id gives neither.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(int64_t id) const {
  if (!tokenizer_) return std::nullopt;
  const int64_t ids[] = {id};
  const NemotronMultilingualDecoded d = tokenizer_->decode(ids);
  if (d.detectedLanguage) return "<" + *d.detectedLanguage + ">";
  if (!d.text.empty()) return d.text;
  return std::nullopt;
}

}  // namespace voxlet
