/*
 * Takes samples to text through a chain of model calls made under one lock. `transcribe` walks the
 * recording window by window; `decodeStretch` has `transcribeWindow` decode a range and, when the
 * decoder runs full, its parts. `transcribeWindow` goes through preprocessor, encoder, decoder
 * context and greedy decoding in that order, each step checking the output the next one reads. The
 * resulting ids are merged in recording order and become text only at the end, in `detokenize`. A
 * `saturated` flag travels back up so that `transcribe` can log one warning for the whole call.
 */
#include "voxlet/asr/canary/canary_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/asr/shared/piece_text.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

constexpr size_t kCanaryWindow = CanaryConfig::maxSamples;
// The distance between window starts. Neighbouring windows share `chunkOverlapSamples`, which
// gives the merge common tokens to align on.
constexpr size_t kCanaryHop = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
constexpr int64_t kHidden = CanaryConfig::encoderHidden;
constexpr int64_t kFrames = CanaryConfig::encoderFrames;

int64_t declaredSequenceLength(const ml::MLModel& decoder) {
  const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
  auto it = inputs.find("input_ids");
  // An input that is missing, is not an array or declares no dimensions falls back to the
  // configured maximum, and `back()` is never called on an empty shape.
  if (it == inputs.end() || !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.empty())
    return CanaryConfig::maxDecoderSteps;
  return it->second.multiArrayConstraint->shape.back();
}

}  // namespace

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   const download::ProgressHandler& progressHandler) {
  auto directory = CanaryModels::download(precision, false, progressHandler);
  return std::make_unique<CanaryManager>(CanaryModels::load(directory, precision), CanaryConfig::defaultPrompt());
}

CanaryManager::CanaryManager(CanaryModels models, std::vector<int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {
  // Both checks run before the decoder is dereferenced for its sequence length. The other methods
  // rely on them and use the models and the tokenizer without testing for null.
  if (prompt_.empty()) throw ASRError::processingFailed("Canary prompt must hold at least one token");
  if (!models_.preprocessor || !models_.encoder || !models_.decoder || !models_.projection || !models_.tokenizer)
    throw ASRError::processingFailed("Canary models are incomplete");
  sequenceLength_ = declaredSequenceLength(*models_.decoder);
  // At least one position must be free for an answer. This is a warning, not an error: the manager
  // still works, but `greedyDecode` returns no tokens for any window.
  if (static_cast<int64_t>(prompt_.size()) >= sequenceLength_)
    componentLogger<"CanaryManager">().warning("Canary prompt of " + std::to_string(prompt_.size()) +
                                               " ids fills all " + std::to_string(sequenceLength_) +
                                               " decoder positions; nothing can be transcribed");
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
  // The file is converted before the lock is taken, so conversion does not hold up a transcription
  // running on another thread.
  return transcribe(AudioConverter().resampleAudioFile(audioURL, componentLogger<"CanaryManager">()));
}

std::string CanaryManager::transcribe(const std::vector<float>& audio) {
  // Held until the text is ready, so the windows of two recordings never interleave on the models.
  std::lock_guard lock(mutex_);
  const size_t n = audio.size();
  bool saturated = false;
  std::vector<int64_t> merged;
  // Audio that fits one window needs no merging; exactly 15 s still takes this branch.
  if (n <= kCanaryWindow) {
    merged = decodeStretch(audio, 0, n, saturated);
  } else {
    for (size_t start = 0;; start += kCanaryHop) {
      const size_t end = std::min(n, start + kCanaryWindow);
      // The ids merged so far are the prefix and the new window's ids the suffix, so windows have
      // to be decoded in order. 32 is `windowTokens` and 4 is `minMatch`.
      merged = voxlet::mergeTokenStreams(merged, decodeStretch(audio, start, end, saturated), 32, 4);
      // Stops as soon as a window reaches the end, so no further window starts inside audio
      // already covered. 30 s gives 0-15, 12-27 and 24-30, while 27 s gives only 0-15 and 12-27.
      if (start + kCanaryWindow >= n) break;
    }
  }
  if (saturated)
    componentLogger<"CanaryManager">().warning(
        "Canary decoder filled all " + std::to_string(sequenceLength_) +
        " positions even on the shortest windows; the transcript may miss words");
  return detokenize(*models_.tokenizer, merged);
}

std::vector<int64_t> CanaryManager::decodeStretch(const std::vector<float>& audio, size_t begin, size_t end,
                                                  bool& saturated) {
  // Two equal halves of a 15 s window that share 3 s are (15 + 3) / 2 = 9 s long, which is just
  // what `minSamples` comes to with 3 * 3 s. Changing the overlap therefore moves the limit as
  // well.
  SaturationSplit split;
  split.overlapSamples = CanaryConfig::chunkOverlapSamples;
  // A 9 s half that still fills the decoder holds more tokens than speech
  // has; it is not split further.
  split.minSamples = 3 * split.overlapSamples;
  // The ranges are positions in the whole recording, so the callback can point straight into
  // `audio` without copying samples.
  return decodeSplittingSaturated(
      begin, end, [&](size_t from, size_t to) { return transcribeWindow(audio.data() + from, to - from); }, split,
      saturated);
}

WindowTokens CanaryManager::transcribeWindow(const float* samples, size_t count) {
  auto features = runPreprocessor(samples, count);
  auto [encoder, encoderLength] = runEncoder(features);
  return greedyDecode(makeDecoderContext(*encoder, encoderLength));
}

CanaryManager::MelFeatures CanaryManager::runPreprocessor(const float* samples, size_t count) {
  // Protects the copy below, which would otherwise run past the end of `signal`.
  if (count > kCanaryWindow) {
    componentLogger<"CanaryManager">().warning(
        "Audio " + std::to_string(count) + " samples > 15 s window; truncating to " + std::to_string(kCanaryWindow));
    count = kCanaryWindow;
  }
  // The model gets an array of full window length whatever the audio's length; `audio_length`
  // tells it how many samples are real.
  auto signal = MLMultiArray::make({1, static_cast<int64_t>(kCanaryWindow)}, MLMultiArrayDataType::float32);
  // An empty vector may hand over a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (count > 0) std::memcpy(signal->data<float>(), samples, count * sizeof(float));
  auto outputs = models_.preprocessor->prediction(*arrayInputs(
      {{"audio_signal", signal}, {"audio_length", int32Array({1}, static_cast<int64_t>(count))}}));
  MelFeatures features{arrayOutput(*outputs, "processed"), arrayOutput(*outputs, "processed_length")};
  // The length must hold at least one element because `runEncoder` reads element 0 without
  // checking.
  if (!features.mel || !features.length || features.length->count() < 1)
    throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
  return features;
}

std::pair<ml::MLMultiArrayPtr, int64_t> CanaryManager::runEncoder(const MelFeatures& features) {
  auto length = int32Array({1}, static_cast<int64_t>(features.length->number(0)));
  auto outputs = models_.encoder->prediction(*arrayInputs({{"features", features.mel}, {"features_length", length}}));
  auto encoder = arrayOutput(*outputs, "encoder");
  if (!encoder) throw ASRError::processingFailed("Canary encoder produced no `encoder`");
  const auto& shape = encoder->shape();
  // Larger dimensions are accepted, since `makeDecoderContext` reads just the first `kHidden`
  // channels and `kFrames` frames. Smaller ones would make it read outside the array.
  if (shape.size() != 3 || shape[1] < kHidden || shape[2] < kFrames)
    throw ASRError::processingFailed("Canary encoder produced `encoder` of shape " + shapeDescription(shape) +
                                     ", expected [1, 1024, 188]");
  auto encoderLength = arrayOutput(*outputs, "encoder_length");
  // Without a reported length every frame counts as valid.
  const int64_t frames =
      encoderLength && encoderLength->count() > 0 ? static_cast<int64_t>(encoderLength->number(0)) : kFrames;
  return {encoder, frames};
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const ml::MLMultiArray& encoder,
                                                                int64_t encoderLength) const {
  auto embeddings = MLMultiArray::make({1, kFrames, kHidden}, MLMultiArrayDataType::float32);
  const FloatReader read(encoder);
  // The encoder puts channels before frames and the decoder wants frames before channels, so the
  // data is transposed. Reading goes through the array's strides because its elements need not lie
  // next to each other. The output is packed: channel 5 of frame 2 lands at 2 * 1024 + 5 = 2053.
  const int64_t channelStride = encoder.strides()[1], frameStride = encoder.strides()[2];
  float* out = embeddings->data<float>();
  for (int64_t f = 0; f < kFrames; ++f)
    for (int64_t c = 0; c < kHidden; ++c) out[f * kHidden + c] = read(channelStride * c + frameStride * f);

  // The lower bound leaves the decoder at least one frame to attend to, and the upper bound keeps
  // the fill inside the mask: 0 becomes 1 and 200 becomes 188.
  const int64_t valid = std::clamp<int64_t>(encoderLength, 1, kFrames);
  auto mask = MLMultiArray::make({1, kFrames}, MLMultiArrayDataType::float32);
  std::fill_n(mask->data<float>(), valid, 1.0f);
  return {embeddings, mask};
}

WindowTokens CanaryManager::greedyDecode(const DecoderContext& context) {
  const int64_t length = sequenceLength_;
  WindowTokens result;
  // `saturated` is not set here, because splitting the audio would not free any positions.
  if (static_cast<int64_t>(prompt_.size()) >= length) return result;

  auto inputIds = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
  auto decoderMask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
  auto hidden = MLMultiArray::make({1, kHidden}, MLMultiArrayDataType::float32);
  // These pointers write into the same arrays that `decoderInputs` holds, so a token stored in the
  // loop is there for the next prediction without building the inputs again.
  int32_t* ids = inputIds->data<int32_t>();
  float* mask = decoderMask->data<float>();
  // Counts the filled positions: the last token sits at `cur - 1` and the next goes to `cur`. The
  // constructor refuses an empty prompt, so `cur - 1` is never negative.
  int64_t cur = static_cast<int64_t>(prompt_.size());
  for (int64_t i = 0; i < cur; ++i) {
    ids[i] = prompt_[static_cast<size_t>(i)];
    mask[i] = 1.0f;
  }
  auto decoderInputs = arrayInputs({{"input_ids", inputIds},
                                    {"decoder_mask", decoderMask},
                                    {"encoder_embeddings", context.embeddings},
                                    {"encoder_mask", context.mask}});
  auto projectionInputs = arrayInputs({{"hidden", hidden}});

  while (true) {
    // No decoder state is carried from step to step; each prediction takes the whole sequence,
    // with the mask marking the filled part.
    auto decoded = models_.decoder->prediction(*decoderInputs);
    auto states = arrayOutput(*decoded, "decoder");
    if (!states) throw ASRError::processingFailed("Canary decoder produced no `decoder`");
    const auto& shape = states->shape();
    // The position read below can be as high as `length - 1`, so the output must cover every
    // position and the full hidden width.
    if (shape.size() != 3 || shape[1] < length || shape[2] < kHidden)
      throw ASRError::processingFailed("Canary decoder produced `decoder` of shape " + shapeDescription(shape) +
                                       ", expected [1, " + std::to_string(length) + ", 1024]");
    const FloatReader read(*states);
    const int64_t positionStride = states->strides()[1], channelStride = states->strides()[2];
    float* h = hidden->data<float>();
    // The state at the last filled position is the one that predicts the next token. It is copied
    // into `hidden`, which `projectionInputs` already refers to.
    for (int64_t c = 0; c < kHidden; ++c) h[c] = read(positionStride * (cur - 1) + channelStride * c);

    auto projected = models_.projection->prediction(*projectionInputs);
    auto logits = arrayOutput(*projected, "logits");
    if (!logits) throw ASRError::processingFailed("Canary projection produced no `logits`");
    const int64_t token = argmaxAll(*logits);
    // The end token is not added to the ids, and this is the only exit that means the window was
    // finished.
    if (token == CanaryConfig::eosId) return result;
    // Ids are kept as 64-bit values but fed back to the decoder as 32-bit ones; a larger id would
    // turn into a different token in the cast below.
    if (token > std::numeric_limits<int32_t>::max())
      throw ASRError::processingFailed("Canary projection chose token " + std::to_string(token) +
                                       ", beyond what the decoder takes");
    result.ids.push_back(token);
    ids[cur] = static_cast<int32_t>(token);
    mask[cur] = 1.0f;
    ++cur;
    // Another round would write past the end of `ids`. With 10 positions and a prompt of 4, the
    // sixth token brings `cur` to 10 and the window is reported as saturated, so that the caller
    // can split it.
    if (cur == length) {
      result.saturated = true;
      return result;
    }
  }
}

std::string CanaryManager::detokenize(const Tokenizer& tokenizer, const std::vector<int64_t>& ids) {
  std::string joined;
  // Ids for which the tokenizer has no piece are skipped.
  for (int64_t id : ids)
    if (const std::string* piece = tokenizer.piece(id)) joined += *piece;
  // Word marks become spaces before the tags are removed. The second trim is needed because
  // removing a tag can bare a space: "<|en|> hi" first becomes " hi".
  return TokenText::trimSpaces(removingSpecialTags(TokenText::trimSpaces(TokenText::replaceWordMarks(joined))));
}

}  // namespace voxlet
