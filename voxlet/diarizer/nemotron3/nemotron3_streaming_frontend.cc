/*
 * Turns a stream of samples, or a finished feature sequence, into fixed-size mel chunks of left
 * context, core and right context. appendAudio collects samples; nextChunk lets computeMel add the
 * frames that have become computable, then cuts at most one chunk, so a caller repeats it until it
 * returns nothing. Positions count from the start of the stream, while audio_ and melCache_ drop
 * what is no longer needed; audioStart_ and melCacheStart_ translate between the two.
 * Nemotron3FeatureLoader makes similar cuts from features already at hand.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_streaming_frontend.h"

#include <algorithm>
#include <cmath>

namespace voxlet {

namespace {
constexpr int64_t kFrontendHop = 160, kFrontendHalf = 256, kFrontendWindow = 400;
}  // namespace

std::unique_ptr<AudioMelSpectrogram> makeNemotron3MelSpectrogram(float preemph) {
  return std::make_unique<AudioMelSpectrogram>(16000, 128, 512, static_cast<int>(kFrontendHop),
                                               static_cast<int>(kFrontendWindow), preemph, 1, std::ldexp(1.0f, -24),
                                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

// The extractor gets a pre-emphasis of 0 because computeMel applies it itself, with the previous
// sample at hand across calls.
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : config_(config), mel_(makeNemotron3MelSpectrogram(0.0f)) {}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  samplesReceived_ += static_cast<int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
  const int64_t R = samplesReceived_, G = melFramesComputed_;
  // Frame g reads the 512 samples from g · 160 − 256 on, and mid-stream all of them must have
  // arrived: 16000 samples give 15744 / 160 + 1 = 99 frames. At the end zeros fill in, and the
  // count becomes 16112 / 160 + 1 = 101.
  const int64_t T = final ? (R >= 1 ? (R + 2 * kFrontendHalf - kFrontendWindow) / kFrontendHop + 1 : 0)
                          : (R >= kFrontendHalf ? (R - kFrontendHalf) / kFrontendHop + 1 : 0);
  if (G >= T) return;
  // Frames G … T−1 read stream samples [h, m); outside the stream they are zeros.
  const int64_t h = G * kFrontendHop - kFrontendHalf, m = (T - 1) * kFrontendHop + kFrontendHalf;
  work_.assign(static_cast<size_t>(m - h), 0.0f);
  for (int64_t n = std::max<int64_t>(h, 0); n < std::min(R, m); ++n) {
    const float x = audio_[static_cast<size_t>(n - audioStart_)];
    work_[static_cast<size_t>(n - h)] = n == 0 ? x : x - preemph_ * audio_[static_cast<size_t>(n - 1 - audioStart_)];
  }
  auto result = mel_->computeFlatTransposed(work_, 0, AudioMelSpectrogram::PaddingMode::prePadded,
                                            static_cast<int>(T - G));
  melCache_.insert(melCache_.end(), result.mel.begin(),
                   result.mel.begin() + (T - G) * config_.melFeatures);
  melFramesComputed_ = T;
  // Keep one sample before the next frame's first one, for its pre-emphasis.
  const int64_t keep = std::min(R, std::max<int64_t>(T * kFrontendHop - kFrontendHalf - 1, 0));
  if (audioStart_ < keep) {
    audio_.erase(audio_.begin(), audio_.begin() + (keep - audioStart_));
    audioStart_ = keep;
  }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
  computeMel(final);
  const int64_t sub = config_.subsamplingFactor, W = config_.melFeatures;
  int64_t coreEnd = nextCoreMel_ + config_.chunkLen * sub;
  // Mid-stream a chunk waits for its whole core and right context; at the end whatever is left
  // goes out, even if shorter.
  if (final) {
    if (nextCoreMel_ >= melFramesComputed_) return std::nullopt;
  } else if (melFramesComputed_ < coreEnd + config_.chunkRightContext * sub) {
    return std::nullopt;
  }
  coreEnd = std::min(coreEnd, melFramesComputed_);
  Nemotron3Chunk chunk;
  chunk.rightOffset = std::min(melFramesComputed_ - coreEnd, config_.chunkRightContext * sub);
  chunk.leftOffset = std::min(nextCoreMel_, config_.chunkLeftContext * sub);
  const int64_t start = nextCoreMel_ - chunk.leftOffset;
  chunk.length = coreEnd + chunk.rightOffset - start;
  // The buffer has its full size even for a short chunk; the rest stays zero and length tells how
  // many frames count.
  chunk.features.assign(static_cast<size_t>(config_.chunkMelFrames() * W), 0.0f);
  const auto first = melCache_.begin() + (start - melCacheStart_) * W;
  std::copy(first, first + std::min(chunk.length, config_.chunkMelFrames()) * W, chunk.features.begin());
  // Moves on by the core only, so the right context is cut again as part of a later core.
  nextCoreMel_ = coreEnd;
  const int64_t keepFrom = coreEnd - config_.chunkLeftContext * sub;
  if (keepFrom > melCacheStart_) {
    melCache_.erase(melCache_.begin(), melCache_.begin() + (keepFrom - melCacheStart_) * W);
    melCacheStart_ = keepFrom;
  }
  return chunk;
}

// The positions must go back to zero together with the buffers, or the old offsets would index
// outside the emptied vectors.
void Nemotron3StreamingFrontend::reset() {
  audio_.clear();
  melCache_.clear();
  audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               int64_t featLength, int64_t featSeqLength)
    : lcMel_(config.chunkLeftContext * config.subsamplingFactor),
      rcMel_(config.chunkRightContext * config.subsamplingFactor),
      coreMel_(config.chunkLen * config.subsamplingFactor),
      melFeatures_(config.melFeatures),
      capacityMel_(config.chunkMelFrames()),
      featSeq_(std::move(featSeq)),
      featLength_(featLength),
      featSeqLength_(featSeqLength) {}

std::optional<Nemotron3Chunk> Nemotron3FeatureLoader::next() {
  if (startFeat_ >= featLength_) return std::nullopt;
  const int64_t end = std::min(startFeat_ + coreMel_, featLength_);
  Nemotron3Chunk chunk;
  chunk.leftOffset = std::min(lcMel_, startFeat_);
  chunk.rightOffset = std::min(featLength_ - end, rcMel_);
  const int64_t first = startFeat_ - chunk.leftOffset, last = end + chunk.rightOffset;
  chunk.features.assign(static_cast<size_t>(capacityMel_ * melFeatures_), 0.0f);
  std::copy(featSeq_.begin() + first * melFeatures_,
            featSeq_.begin() + std::min(last, first + capacityMel_) * melFeatures_, chunk.features.begin());
  // Counts valid frames from the chunk's first one: with 100 valid frames, a core starting at 96
  // and 8 frames of left context, the chunk begins at 88 and has at most 12. A chunk wholly past
  // the valid frames gets 0.
  chunk.length = std::max<int64_t>(0, std::min(last - first, featSeqLength_ - startFeat_ + chunk.leftOffset));
  startFeat_ = end;
  return chunk;
}

}  // namespace voxlet
