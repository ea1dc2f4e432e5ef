// Speculative blank decoding: a window of K projected encoder frames is scored
// with one call of the batched joint against the prediction network's output
// for the current token; a window of blanks is skipped whole, and the first
// non-blank frame of a window is emitted and then drained with a single-step
// model until it yields a blank or nine more tokens.
#include <cfloat>

#include "voxlet/asr/nemotron/nemotron_arrays.h"
#include "voxlet/asr/nemotron/nemotron_model_io.h"
#include "voxlet/asr/nemotron/streaming_nemotron_multilingual_asr_manager.h"
#include "voxlet/asr/parakeet/asr_error.h"

namespace voxlet {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using ml::MLMultiArrayPtr;
using NemotronModelIO::arrayOutput;
using NemotronModelIO::optionsOr;

namespace {

constexpr int64_t kProjectionWidth = 640;
// Counts only the tokens after the one the window found, so a frame can give up to ten.
constexpr int kMaxDrainedPerFrame = 9;

}  // namespace

// Each round runs the decoder once on the cursor's token and state, scores up to K frames against
// that single output, and moves t either past a blank window or just past the frame that gave a
// token. K must be at least 1, or t would not advance. The cursor is handed on only through emit,
// so blank windows leave it as it was.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(const MLMultiArrayPtr& encoded,
                                                                          const MLMultiArrayPtr& encoderProj,
                                                                          int64_t numEncoderFrames,
                                                                          DecodeCursor& cursor) {
  const int64_t k = jointNoEncProjBatchedK_;
  // The batch buffer lives across calls and is made anew only on first use or when K differs from
  // the last shape.
  if (!encProjBatchReusable_ || encProjBatchReusable_->shape() != std::vector<int64_t>{1, k, kProjectionWidth})
    encProjBatchReusable_ = MLMultiArray::make({1, k, kProjectionWidth}, MLMultiArrayDataType::float32);
  NemotronArrays::requireFloatArray(*encoderProj, "The encoder projection");
  const auto& projShape = encoderProj->shape();
  if (projShape.size() < 3 || projShape[0] < 1 || projShape[2] != kProjectionWidth)
    throw ASRError::processingFailed("Speculative decoding needs an encoder projection [1, frames, 640]");
  if (numEncoderFrames < 1) return;
  // More projected frames than numEncoderFrames are accepted and the surplus is not read; fewer
  // would let the copy below run past the array.
  if (projShape[1] < numEncoderFrames)
    throw ASRError::processingFailed("The encoder projection holds fewer frames than the encoder output");
  // Taken from the array instead of assumed from its shape, so a padded layout is read correctly
  // too.
  const int64_t frameStride = encoderProj->strides()[1];
  const int64_t channelStride = encoderProj->strides()[2];
  float* batch = encProjBatchReusable_->data<float>();

  int64_t t = 0;
  while (t < numEncoderFrames) {
    // The last window may be short: 14 frames with K = 4 give lengths 4, 4, 4 and 2.
    const int64_t length = std::min(numEncoderFrames - t, k);
    setTokenInputs(decoderInputs_, cursor.token, false);
    decoderInputs_.set(2, cursor.h);
    decoderInputs_.set(3, cursor.c);
    const auto decoded = decoder_->prediction(decoderInputs_, optionsOr(decoderPredictionOptions_));
    const MLMultiArrayPtr decoderOut = arrayOutput(*decoded, "decoder_out");
    const MLMultiArrayPtr hNext = arrayOutput(*decoded, "h_out");
    const MLMultiArrayPtr cNext = arrayOutput(*decoded, "c_out");
    if (!decoderOut || !hNext || !cNext) throw ASRError::processingFailed("Speculative decoder failed");
    NemotronArrays::requireFloatArray(*decoderOut, "The decoder output");
    if (decoderOut->shape().size() < 3) throw ASRError::processingFailed("The decoder output has fewer than 3 dimensions");
    // The slice is as wide as the decoder's second dimension, so it is remade only when that width
    // changes.
    if (!decoderSliceBuf_ || !NemotronArrays::isStepShape(*decoderSliceBuf_, decoderOut->shape()[1]))
      decoderSliceBuf_ = MLMultiArray::make({1, decoderOut->shape()[1], 1}, MLMultiArrayDataType::float32);
    NemotronArrays::fillDecoderSlice(*decoderSliceBuf_, *decoderOut);

    for (int64_t r = 0; r < k; ++r) {
      float* row = batch + r * kProjectionWidth;
      // The buffer still holds the previous window's rows, so the unused tail is cleared. The scan
      // below stops at length and does not look at the logits of these rows.
      if (r >= length) {
        std::fill(row, row + kProjectionWidth, 0.0f);
        continue;
      }
      const int64_t base = (t + r) * frameStride;
      for (int64_t c = 0; c < kProjectionWidth; ++c) row[c] = NemotronArrays::readFloatAt(*encoderProj, base + c * channelStride);
    }
    batchedInputs_.set(0, encProjBatchReusable_);
    batchedInputs_.set(1, decoderSliceBuf_);
    const auto joined =
        jointNoEncProjBatched_->prediction(batchedInputs_, optionsOr(jointNoEncProjBatchedPredictionOptions_));
    const MLMultiArrayPtr logits = arrayOutput(*joined, "logits");
    if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
    NemotronArrays::requireFloatArray(*logits, "The batched joint's logits");
    const auto& shape = logits->shape();
    // Only length rows are demanded, not K, because the padded rows are never scored.
    if (shape.size() != 4 || shape[0] < 1 || shape[1] < length || shape[2] < 1 || shape[3] < 1)
      throw ASRError::processingFailed("The batched joint's logits must be [1, K, 1, vocabulary]");
    stats_.specWindowsTotal += 1;

    const int64_t vocabulary = shape[3];
    const int64_t rowStride = logits->strides()[1];
    const int64_t vocabStride = logits->strides()[3];
    int64_t hitRow = -1, hitToken = config_.blankIdx;
    for (int64_t r = 0; r < length; ++r) {
      const int64_t base = r * rowStride;
      // The strict comparison gives a tie to the lowest index. A row in which nothing exceeds
      // -FLT_MAX, such as one of NaNs, keeps the blank index set here.
      float best = -FLT_MAX;
      int64_t a = config_.blankIdx;
      // Packed float32 logits are read through a plain pointer; other types or strides go through
      // readFloatAt, with the same comparison and so the same winner.
      if (logits->dataType() == MLMultiArrayDataType::float32 && vocabStride == 1) {
        const float* v = logits->data<float>() + base;
        for (int64_t i = 0; i < vocabulary; ++i)
          if (v[i] > best) {
            best = v[i];
            a = i;
          }
      } else {
        for (int64_t i = 0; i < vocabulary; ++i) {
          const float value = NemotronArrays::readFloatAt(*logits, base + i * vocabStride);
          if (value > best) {
            best = value;
            a = i;
          }
        }
      }
      // With a vocabulary bias the plain winner is only a proposal, and the choice made here
      // decides whether the row counts as blank.
      const int64_t y = vocabularyBias_ ? chooseWithBias(a, vocabulary, LogitRow{logits.get(), base, vocabStride, false}) : a;
      // Later rows are abandoned because they were scored against the decoder output for the old
      // token, which no longer holds once a token is emitted.
      if (y != config_.blankIdx) {
        hitRow = r;
        hitToken = y;
        break;
      }
    }
    if (hitRow < 0) {
      stats_.specWindowsAllBlank += 1;
      t += length;
      continue;
    }
    stats_.specWindowsHitNonBlank += 1;
    // The row is relative to the window: with t = 4 and hitRow = 2 the token belongs to frame 6.
    const int64_t f = t + hitRow;
    emit(hitToken, f, hNext, cNext, cursor);

    // The drain of frame f: one model per step, as long as it gives tokens.
    const MLMultiArrayPtr step =
        encoderStepBuf_ && NemotronArrays::isStepShape(*encoderStepBuf_, encoded->shape()[1])
            ? (NemotronArrays::fillEncoderStep(*encoderStepBuf_, *encoded, f), encoderStepBuf_)
            : NemotronArrays::extractEncoderStep(*encoded, f);
    MLMultiArrayPtr row;
    // Only the b3b1 path takes a projected row, so without its model row stays null and the choice
    // below moves on to another path.
    if (decoderJointNoEncProj_) {
      row = encoderProjStepBuf_ && encoderProjStepBuf_->shape() == std::vector<int64_t>{1, 1, kProjectionWidth}
                ? (NemotronArrays::fillEncoderProjStep(*encoderProjStepBuf_, *encoderProj, f), encoderProjStepBuf_)
                : NemotronArrays::extractEncoderProjStep(*encoderProj, f);
    }
    for (int n = 0; n < kMaxDrainedPerFrame; ++n) {
      StepPath path;
      // The first usable path wins. With a vocabulary bias, b2 is taken only if neither
      // decoderJoint_ nor the bare pair could run instead.
      if (decoderJointNoEncProj_ && row) path = StepPath::b3b1;
      else if (decoderJointArgmax_ && !(vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_)))) path = StepPath::b2;
      else if (decoderJoint_) path = StepPath::b1;
      else path = StepPath::bare;
      const StepResult r = runStep(path, cursor, step, row, false, "drain");
      // The state that came with a blank is dropped, since only emitted tokens pass theirs on.
      if (r.token == config_.blankIdx) break;
      emit(r.token, f, r.h, r.c, cursor);
    }
    // Frames after f are scored again with the new token: a hit at frame 6 in window 4 to 7 starts
    // the next window at 7. This also moves on when the drain hits its limit without a blank.
    t = f + 1;
  }
}

}  // namespace voxlet
