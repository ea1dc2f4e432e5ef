/*
 * Turns 16 kHz samples into text or timed segments by running the Paraformer models in sequence.
 * The `transcribe` calls take the lock and ask `passes` for the decoded stretches;
 * `transcribePiece` cuts a stretch in two and recurses when it exceeds the frame or token limit. A
 * pass keeps its sample range, firing weights and logits, from which text or timings are then
 * derived. The pieces of all passes are joined as one stream, so a word can continue across a cut.
 */
#include "voxlet/asr/paraformer/paraformer_manager.h"

#include <algorithm>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/asr/shared/logits_argmax.h"
#include "voxlet/asr/shared/piece_text.h"
#include "voxlet/asr/shared/quiet_split.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/asr_constants.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using C = ParaformerConfig;

// A piece shorter than this is not cut again; it cannot hold 30 s of
// features or 128 tokens of speech.
constexpr size_t kShortestSplitPiece = 2 * C::sampleRate;

// Appends one piece to the text joined so far. A piece that ends in the
// continuation mark "@@" runs on into the next one: the mark goes, and so
// does the next piece's word mark, the same merge the timed segments make.
void appendPiece(std::string& joined, std::string piece, bool& continues) {
  // `continues` comes from the previous call: after "hel@@", the piece "▁lo" loses its word mark
  // and the text reads "hello".
  if (continues && piece.rfind(ASRConstants::sentencePieceWordBoundary, 0) == 0)
    piece.erase(0, ASRConstants::sentencePieceWordBoundary.size());
  continues = false;
  // A loop, because a piece may end in several marks: "a@@@@" is cut to "a".
  while (piece.size() >= 2 && piece.compare(piece.size() - 2, 2, "@@") == 0) {
    piece.resize(piece.size() - 2);
    continues = true;
  }
  joined += piece;
}

}  // namespace

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           const download::ProgressHandler& progressHandler) {
  return std::make_unique<ParaformerManager>(ParaformerModels::downloadAndLoad(precision, progressHandler));
}

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {
  // Checked once here, so the stages can call the four models without testing for null.
  if (!models_.preprocessor || !models_.encoder || !models_.cifAlphas || !models_.decoder)
    throw ASRError::processingFailed("Paraformer models are incomplete");
}

ml::MLMultiArrayPtr ParaformerManager::runPreprocessor(std::span<const float> audio) const {
  auto waveform = MLMultiArray::make({1, static_cast<int64_t>(audio.size())}, MLMultiArrayDataType::float32);
  float* out = waveform->data<float>();
  for (size_t i = 0; i < audio.size(); ++i) out[i] = audio[i] * C::waveformScale;
  auto outputs = models_.preprocessor->prediction(*arrayInputs({{"waveform", waveform}}));
  auto features = arrayOutput(*outputs, "features");
  if (!features) throw ASRError::processingFailed("Paraformer preprocessor produced no `features`");
  if (features->shape().size() != 3 || features->shape()[2] != C::featureDim)
    throw ASRError::processingFailed("Paraformer preprocessor produced `features` of shape " +
                                     shapeDescription(features->shape()) + ", expected [1, frames, 560]");
  return features;
}

// Copies the first `validLen` feature rows to the front of a `bucket`-row input and passes the
// true count in `speech_lengths`. With 100 frames and a bucket of 128, the last 28 rows are
// padding. `validLen` must not exceed `bucket`.
ml::MLMultiArrayPtr ParaformerManager::runEncoder(const ml::MLMultiArray& features, int validLen, int bucket) const {
  auto speech = MLMultiArray::make({1, bucket, C::featureDim}, MLMultiArrayDataType::float32);
  copyLeadingFloats(features, static_cast<int64_t>(validLen) * C::featureDim, speech->data<float>());
  auto outputs = models_.encoder->prediction(
      *arrayInputs({{"speech", speech}, {"speech_lengths", int32Array({1}, validLen)}}));
  auto encOut = arrayOutput(*outputs, "enc_out");
  if (!encOut) throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
  const auto& shape = encOut->shape();
  if (shape.size() != 3 || shape[1] < validLen || shape[2] < C::encoderDim)
    throw ASRError::processingFailed("Paraformer encoder produced `enc_out` of shape " + shapeDescription(shape) +
                                     ", expected [1, frames, 512]");
  return encOut;
}

std::vector<float> ParaformerManager::runCifAlphas(const ml::MLMultiArrayPtr& encOut, int validLen) const {
  auto outputs = models_.cifAlphas->prediction(*arrayInputs({{"enc_out", encOut}}));
  auto alphas = arrayOutput(*outputs, "alphas");
  if (!alphas) throw ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`");
  if (alphas->count() < validLen)
    throw ASRError::processingFailed("Paraformer CifAlphas produced " + std::to_string(alphas->count()) +
                                     " weights for " + std::to_string(validLen) + " frames");
  // Weights beyond `validLen` belong to padding rows and are dropped, so they cannot fire tokens.
  std::vector<float> weights(static_cast<size_t>(validLen));
  copyLeadingFloats(*alphas, validLen, weights.data());
  return weights;
}

std::vector<std::vector<float>> ParaformerManager::rows(const ml::MLMultiArray& array, int count, int dim) {
  const FloatReader read(array);
  // Positions are computed from the array's own strides, so rows need not be tightly packed. With
  // strides 512 and 1, value 3 of row 2 is at 2 * 512 + 3 = 1027.
  const int64_t rowStride = array.strides()[1], valueStride = array.strides().back();
  std::vector<std::vector<float>> out(static_cast<size_t>(count), std::vector<float>(static_cast<size_t>(dim)));
  for (int i = 0; i < count; ++i)
    for (int d = 0; d < dim; ++d) out[static_cast<size_t>(i)][static_cast<size_t>(d)] = read(i * rowStride + d * valueStride);
  return out;
}

// The decoder input has a fixed size, so rows and embeddings fill the front of full-size arrays,
// and `elen` and `tn` say how many count. The copies do not test the limits: `validLen` may be at
// most `decoderEncFrames` and `tokenCount` at most `decoderMaxTokens`, which `transcribePiece`
// ensures.
ml::MLMultiArrayPtr ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encRows, int validLen,
                                                  const std::vector<std::vector<float>>& embeds,
                                                  int tokenCount) const {
  auto enc = MLMultiArray::make({1, C::decoderEncFrames, C::encoderDim}, MLMultiArrayDataType::float32);
  auto ac = MLMultiArray::make({1, C::decoderMaxTokens, C::encoderDim}, MLMultiArrayDataType::float32);
  for (int i = 0; i < validLen; ++i)
    std::copy_n(encRows[static_cast<size_t>(i)].begin(), C::encoderDim, enc->data<float>() + i * C::encoderDim);
  for (int k = 0; k < tokenCount; ++k)
    std::copy_n(embeds[static_cast<size_t>(k)].begin(), C::encoderDim, ac->data<float>() + k * C::encoderDim);
  auto outputs = models_.decoder->prediction(*arrayInputs({{"enc", enc},
                                                           {"elen", int32Array({1}, validLen)},
                                                           {"ac", ac},
                                                           {"tn", int32Array({1}, tokenCount)}}));
  auto logits = arrayOutput(*outputs, "logits");
  if (!logits) throw ASRError::processingFailed("Paraformer decoder produced no `logits`");
  if (logits->shape().size() != 3 || logits->shape()[1] < tokenCount)
    throw ASRError::processingFailed("Paraformer decoder produced `logits` of shape " +
                                     shapeDescription(logits->shape()) + " for " + std::to_string(tokenCount) +
                                     " tokens");
  return logits;
}

std::vector<std::string> ParaformerManager::tokenPieces(const ml::MLMultiArray& logits, int tokenCount,
                                                        bool skipEmpty) const {
  std::vector<std::string> pieces;
  for (int64_t id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
    // Ids up to `eosId` give no text, so there can be fewer pieces than tokens. The upper bound is
    // tested before the cast to int below, which could otherwise change the id.
    if (id <= C::eosId || id > INT32_MAX) continue;
    auto it = models_.vocabulary.find(static_cast<int>(id));
    if (it == models_.vocabulary.end() || (skipEmpty && it->second.empty())) continue;
    pieces.push_back(it->second);
  }
  return pieces;
}

std::string ParaformerManager::decode(const ml::MLMultiArray& logits, int tokenCount) const {
  std::string joined;
  bool continues = false;
  for (const auto& piece : tokenPieces(logits, tokenCount, false)) appendPiece(joined, piece, continues);
  // Trimming comes last because a leading word mark turns into a space: "▁hello▁world" becomes "
  // hello world", then "hello world".
  return TokenText::trimSpaces(TokenText::replaceWordMarks(joined));
}

// Appends the passes for samples [begin, end) to `out`: one pass if the stretch fits, otherwise
// those of its two parts. The earlier part goes first, so `out` stays in time order.
void ParaformerManager::transcribePiece(std::span<const float> audio, size_t begin, size_t end,
                                        std::vector<Pass>& out) const {
  const auto piece = audio.subspan(begin, end - begin);
  // Cutting takes at least four seconds of samples, twice the shortest piece; a shorter stretch is
  // capped at the limits instead.
  const bool splittable = end - begin >= 2 * kShortestSplitPiece;
  auto split = [&] {
    // `at` ends one part and starts the other, so no sample is lost or used twice. It must lie
    // strictly between `begin` and `end`, or the recursion would not shrink the stretch.
    const size_t at = quietestSplitPoint(audio, begin, end);
    transcribePiece(audio, begin, at, out);
    transcribePiece(audio, at, end, out);
  };

  auto features = runPreprocessor(piece);
  const int frames = static_cast<int>(features->shape()[1]);
  // Tested before the other three models run. At 60 ms a frame, 36 s give 600 frames, over the
  // limit of 512.
  if (frames > C::decoderEncFrames && splittable) return split();
  if (frames > C::decoderEncFrames)
    componentLogger<"ParaformerManager">().warning("audio too long (" + std::to_string(frames) +
                                                   " frames); truncating to " + std::to_string(C::decoderEncFrames));
  const int validLen = std::min(frames, C::decoderEncFrames);
  const int bucket = C::pickEncoderBucket(validLen);
  auto encOut = runEncoder(*features, validLen, bucket);
  auto alphas = runCifAlphas(encOut, validLen);
  auto encRows = rows(*encOut, validLen, C::encoderDim);
  auto cif = ParaformerCif::integrateAndFireWithFireFrames(encRows, alphas);
  int tokens = static_cast<int>(cif.embeds.size());
  // The token count is known only after the weights are integrated, so a cut here discards the
  // encoder's work and both parts start again from the preprocessor.
  if (tokens > C::decoderMaxTokens && splittable) return split();
  if (tokens > C::decoderMaxTokens) {
    componentLogger<"ParaformerManager">().warning(std::to_string(tokens) + " tokens fired; decoding the first " +
                                                   std::to_string(C::decoderMaxTokens));
    tokens = C::decoderMaxTokens;
  }
  Pass pass{begin, end, tokens, std::move(alphas), nullptr};
  // Without tokens the decoder is not run; the pass is still recorded, and the callers of `passes`
  // skip it by its null logits.
  if (tokens > 0) pass.logits = runDecoder(encRows, validLen, cif.embeds, tokens);
  out.push_back(std::move(pass));
}

std::vector<ParaformerManager::Pass> ParaformerManager::passes(std::span<const float> audio) const {
  std::vector<Pass> out;
  if (!audio.empty()) transcribePiece(audio, 0, audio.size(), out);
  return out;
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioURL) {
  // The overload called here takes the lock. `std::mutex` is not recursive, so this one must not
  // hold it during the call.
  return transcribe(AudioConverter().resampleAudioFile(audioURL, componentLogger<"ParaformerManager">()));
}

std::string ParaformerManager::transcribe(const std::vector<float>& audio) {
  std::lock_guard lock(mutex_);
  std::string joined;
  // Declared outside the loop over passes, so that "hel@@" at the end of one pass and "lo" at the
  // start of the next still give "hello".
  bool continues = false;
  for (const auto& pass : passes(audio))
    if (pass.logits)
      for (const auto& piece : tokenPieces(*pass.logits, pass.tokenCount, false))
        appendPiece(joined, piece, continues);
  return TokenText::trimSpaces(TokenText::replaceWordMarks(joined));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioURL) {
  return transcribeWithTimestamps(AudioConverter().resampleAudioFile(audioURL, componentLogger<"ParaformerManager">()));
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::vector<float>& audio) {
  std::lock_guard lock(mutex_);
  const std::span<const float> all(audio);
  std::vector<TokenSpan> spans;
  for (const auto& pass : passes(all)) {
    if (!pass.logits) continue;
    // Spans are timed from the start of their own stretch. For a pass beginning at sample 288000
    // the offset is 18 s, so a token at 0.5 s is reported at 18.5 s.
    const double offset = static_cast<double>(pass.begin) / C::sampleRate;
    for (auto span : timedSpans(*pass.logits, pass.tokenCount, pass.alphas,
                                all.subspan(pass.begin, pass.end - pass.begin))) {
      span.start += offset;
      span.end += offset;
      spans.push_back(std::move(span));
    }
  }
  // Merged once over all passes, so a continuation mark at a cut reaches into the next pass.
  return mergeTokenSpans(spans);
}

// Times count from the start of `audio`, which must be the stretch the logits and weights came
// from. No offset is added and no lock is taken.
std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const ml::MLMultiArray& logits,
                                                                        int tokenCount,
                                                                        const std::vector<float>& alphas,
                                                                        std::span<const float> audio) const {
  return mergeTokenSpans(timedSpans(logits, tokenCount, alphas, audio));
}

}  // namespace voxlet
