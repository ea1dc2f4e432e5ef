/*
 * Turns samples into text by running the preprocessor, the encoder and a greedy CTC collapse, then
 * decoding all token ids at once and splitting off the tags. The public transcribe calls funnel
 * into transcribeDetailed, which holds the lock while transcribePiece does the model work and
 * calls itself on two parts when a piece yields too many frames. Both parts append to one shared
 * id list, so the left one must run first to keep the text in time order.
 */
#include "voxlet/asr/sensevoice/sense_voice_manager.h"

#include <algorithm>
#include <array>

#include "voxlet/asr/parakeet/asr_error.h"
#include "voxlet/asr/shared/array_reading.h"
#include "voxlet/asr/shared/logits_argmax.h"
#include "voxlet/asr/shared/piece_text.h"
#include "voxlet/asr/shared/quiet_split.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using C = SenseVoiceConfig;

// A piece shorter than this is not cut again; it cannot hold 1,800 frames.
constexpr size_t kSenseVoiceShortestSplitPiece = 2 * C::sampleRate;

constexpr std::array<std::string_view, 6> kLanguageTags{"zh", "en", "yue", "ja", "ko", "nospeech"};

}  // namespace

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const download::ProgressHandler& progressHandler) {
  return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler));
}

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, int32_t language, int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {
  // Tests the member, because the parameter has already been moved from.
  if (!models_.preprocessor || !models_.encoder) throw ASRError::processingFailed("SenseVoice models are incomplete");
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioURL) {
  return transcribe(AudioConverter().resampleAudioFile(audioURL, componentLogger<"SenseVoiceManager">()));
}

std::string SenseVoiceManager::transcribe(const std::vector<float>& audio) { return transcribeDetailed(audio).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(const std::vector<float>& audio) {
  // Taken once here; transcribePiece must not take it again, since it recurses and one thread
  // cannot lock a std::mutex twice.
  std::lock_guard lock(mutex_);
  std::vector<int64_t> ids;
  bool truncated = false;
  transcribePiece(audio, 0, audio.size(), ids, truncated);
  // The ids of all pieces are decoded together, so a recording cut in two carries the tags of
  // both, and the language comes from the first match over the whole list.
  auto result = separateTags(decodePieces(models_.vocabulary, ids));
  result.truncated = truncated;
  return result;
}

void SenseVoiceManager::transcribePiece(std::span<const float> audio, size_t begin, size_t end,
                                        std::vector<int64_t>& ids, bool& truncated) const {
  const auto piece = audio.subspan(begin, end - begin);
  auto waveform = MLMultiArray::make({1, static_cast<int64_t>(piece.size())}, MLMultiArrayDataType::float32);
  // Samples go to 16-bit integer scale: 0.5 becomes 16384.
  for (size_t i = 0; i < piece.size(); ++i) waveform->data<float>()[i] = piece[i] * C::waveformScale;
  auto preprocessed = models_.preprocessor->prediction(*arrayInputs({{"waveform", waveform}}));
  auto features = arrayOutput(*preprocessed, "features");
  if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
  // The frame count and the copy below both depend on this layout of 560 floats per frame.
  if (features->shape().size() != 3 || features->shape()[2] != C::featureDim)
    throw ASRError::processingFailed("SenseVoice preprocessor produced `features` of shape " +
                                     shapeDescription(features->shape()) + ", expected [1, frames, 560]");

  int frames = static_cast<int>(features->shape()[1]);
  if (frames > C::maxFrames) {
    // Only ranges of at least 64,000 samples (4 s at 16 kHz) are cut; shorter ones fall through
    // and lose their frames past 1,800.
    if (end - begin >= 2 * kSenseVoiceShortestSplitPiece) {
      // The split must fall strictly inside the range, or the recursion would not end.
      const size_t at = quietestSplitPoint(audio, begin, end);
      transcribePiece(audio, begin, at, ids, truncated);
      transcribePiece(audio, at, end, ids, truncated);
      return;
    }
    componentLogger<"SenseVoiceManager">().warning("Audio exceeds max length; truncating " + std::to_string(frames) +
                                                   " → " + std::to_string(C::maxFrames) + " frames");
    frames = C::maxFrames;
    truncated = true;
  }

  // The frame count is at most 1,800 by now, so the chosen bucket has room for the copy.
  const int bucket = C::pickBucket(frames);
  auto speech = MLMultiArray::make({1, bucket, C::featureDim}, MLMultiArrayDataType::float32);
  copyLeadingFloats(*features, static_cast<int64_t>(frames) * C::featureDim, speech->data<float>());
  auto encoded = models_.encoder->prediction(*arrayInputs({{"speech", speech},
                                                          {"speech_lengths", int32Array({1}, frames)},
                                                          {"language", int32Array({1}, language_)},
                                                          {"textnorm", int32Array({1}, textNorm_)}}));
  auto logits = arrayOutput(*encoded, "ctc_logits");
  if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
  if (logits->shape().size() != 3)
    throw ASRError::processingFailed("SenseVoice encoder produced `ctc_logits` of shape " +
                                     shapeDescription(logits->shape()));
  // The output also covers the four query frames ahead of the speech: 129 frames in a 256 bucket
  // read at most 133 positions, and the padding after them is ignored.
  const int64_t valid = std::min<int64_t>(logits->shape()[1], frames + C::numQueryTokens);
  const auto kept = collapse(LogitsArgmax::argmaxPerFrame(*logits, valid));
  ids.insert(ids.end(), kept.begin(), kept.end());
}

std::vector<int64_t> SenseVoiceManager::collapse(const std::vector<int64_t>& frameIds) {
  std::vector<int64_t> kept;
  // An argmax index is not negative, so the first frame is not mistaken for a repeat.
  int64_t previous = -1;
  for (int64_t id : frameIds) {
    if (id != C::blankId && id != previous) kept.push_back(id);
    // Updated on blanks too, so 5, 0, 5 keeps both fives while 5, 5 keeps one.
    previous = id;
  }
  return kept;
}

SenseVoiceTranscription SenseVoiceManager::separateTags(const std::string& raw) {
  SenseVoiceTranscription result;
  result.tags = specialTags(raw);
  result.text = TokenText::trimSpaces(removingSpecialTags(raw));
  // The first known language wins wherever it stands: tags a, en give en, while a, b fall back to
  // a below.
  for (const auto& tag : result.tags)
    if (std::find(kLanguageTags.begin(), kLanguageTags.end(), tag) != kLanguageTags.end()) {
      result.language = tag;
      break;
    }
  if (!result.language && !result.tags.empty()) result.language = result.tags.front();
  return result;
}

}  // namespace voxlet
