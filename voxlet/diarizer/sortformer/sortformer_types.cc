/*
 * Turns error kinds into text, sets up and releases the streaming state, and cuts a clip's mel
 * features into overlapping windows. The feature loader computes the features once, in its
 * constructor; next() then moves forward one core at a time and adds context on both sides until
 * the right context no longer fits.
 */
#include "voxlet/diarizer/sortformer/sortformer_types.h"

#include <algorithm>
#include <cmath>

namespace voxlet {

std::string SortformerError::describe(Kind kind, const std::string& message) {
  switch (kind) {
    case Kind::modelLoadFailed: return "Failed to load Sortformer model: " + message;
    case Kind::preprocessorFailed: return "Preprocessor failed: " + message;
    case Kind::inferenceFailed: return "Inference failed: " + message;
    case Kind::invalidState: return "Invalid state: " + message;
    case Kind::configurationError: return "Configuration error: " + message;
    case Kind::insufficientChunkLength: return "Insufficient chunk length: " + message;
    case Kind::insufficientPredsLength: return "Insufficient preds length: " + message;
    // This kind and invalidAudioData have fixed texts and drop the message.
    case Kind::notInitialized: return "Sortformer diarizer not initialized. Call initialize() first.";
    case Kind::invalidAudioData: return "Invalid audio data provided.";
  }
  return {};
}

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config) {
  // Room for a full cache plus one batch from the FIFO, so that appending such a batch needs no
  // reallocation.
  spkcache.reserve(static_cast<size_t>((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
  fifo.reserve(static_cast<size_t>((config.fifoLen + config.chunkLen) * config.preEncoderDims));
  meanSilenceEmbedding.assign(static_cast<size_t>(config.preEncoderDims), 0.0f);
}

void SortformerStreamingState::cleanup() {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // The silence mean also ends up empty, and the updater grows it again on demand.
  std::vector<float>().swap(spkcache);
  std::vector<float>().swap(fifo);
  std::vector<float>().swap(meanSilenceEmbedding);
  spkcachePreds.reset();
  fifoPreds.reset();
  spkcacheLength = 0;
  fifoLength = 0;
  silenceFrameCount = 0;
}

std::unique_ptr<AudioMelSpectrogram> makeSortformerMelSpectrogram() {
  return std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

// The configured lengths are multiplied by the subsampling factor because the loader counts in mel
// frames.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc_(config.chunkLeftContext * config.subsamplingFactor),
      rc_(config.chunkRightContext * config.subsamplingFactor),
      chunkLen_(config.chunkLen * config.subsamplingFactor),
      melFeatures_(config.melFeatures) {
  auto mel = makeSortformerMelSpectrogram();
  auto result = mel->computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  featLength_ = result.melLength;
  featSeqLength_ = result.numFrames;
  featSeq_ = std::move(result.mel);
  featSeq_.resize(static_cast<size_t>(featLength_ * melFeatures_));
  // Counts chunks with a full right context: 200 frames, a context of 56 and chunks of 48 give 144
  // / 48 = 3. Shorter clips give 0.
  numChunks_ = std::max<int64_t>(0, (featLength_ - rc_) / chunkLen_);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
  endFeat_ = std::min(featLength_, startFeat_ + chunkLen_);
  if (startFeat_ >= endFeat_ || featLength_ < endFeat_ + rc_) return std::nullopt;
  Chunk chunk;
  // The first chunk has nothing before it, so its left context is cut to zero.
  chunk.leftOffset = std::min(lc_, startFeat_);
  int64_t first = startFeat_ - chunk.leftOffset;
  chunk.chunkFeatures.assign(featSeq_.begin() + first * melFeatures_,
                             featSeq_.begin() + (endFeat_ + rc_) * melFeatures_);
  // Caps the window's length at the feature frames left from its first frame on, and at zero from
  // below.
  chunk.chunkLength =
      std::max<int64_t>(0, std::min(endFeat_ + rc_ - first, featSeqLength_ - startFeat_ + chunk.leftOffset));
  chunk.rightOffset = rc_;
  // Advances by the core only, so neighbouring windows share their context frames.
  startFeat_ = endFeat_;
  return chunk;
}

}  // namespace voxlet
