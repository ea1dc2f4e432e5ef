// The two producers of Nemotron 3 model chunks: Nemotron3StreamingFrontend
// cuts them from audio that arrives in pieces, Nemotron3FeatureLoader from
// the mel frames of a whole recording computed at once. A chunk is a core of
// chunkLen encoder frames with up to chunkLeftContext frames before it and
// chunkRightContext frames of look-ahead after it, as log-mel rows.
//
// Features: 16 kHz, 128 mel bins, FFT 512, hop 160, a symmetric Hann window
// of 400, pre-emphasis 0.97, an additive log floor of 2^-24; mel frame j is
// centred on sample 160 × j. In final mode the streaming front end yields
// exactly the rows the whole-recording spectrogram yields, so both paths feed
// the model the same chunks.
//
// Plain values owned by one diarizer. The front end keeps only the audio and
// mel rows later frames and chunks still need, so its memory does not grow
// with the length of the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/diarizer/nemotron3/nemotron3_config.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet {

struct Nemotron3Chunk {
  std::vector<float> features;  // rows from the first left-context row on, zero-padded to chunkMelFrames rows
  int64_t length = 0;           // valid mel rows
  int64_t leftOffset = 0;       // rows of left context
  int64_t rightOffset = 0;      // rows of right context after the core
  bool operator==(const Nemotron3Chunk&) const = default;
};

// The Nemotron 3 spectrogram with the given pre-emphasis (0 for the
// streaming front end, which pre-emphasises itself).
std::unique_ptr<AudioMelSpectrogram> makeNemotron3MelSpectrogram(float preemph);

class Nemotron3StreamingFrontend {
 public:
  explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);
  Nemotron3StreamingFrontend(const Nemotron3StreamingFrontend&) = delete;
  Nemotron3StreamingFrontend& operator=(const Nemotron3StreamingFrontend&) = delete;

  void appendAudio(std::span<const float> samples);
  // The next chunk whose core and right context are complete; in final mode
  // the stream is taken to have ended and its tail is padded.
  std::optional<Nemotron3Chunk> nextChunk(bool final);
  // Brings the mel rows up to date with the audio received.
  void computeMel(bool final);
  void reset();

  int64_t samplesReceived() const { return samplesReceived_; }
  int64_t melFramesComputed() const { return melFramesComputed_; }
  int64_t nextCoreMel() const { return nextCoreMel_; }
  // Retained audio and mel rows (what memory the front end holds).
  int64_t retainedSamples() const { return static_cast<int64_t>(audio_.size()); }
  int64_t retainedMelRows() const { return static_cast<int64_t>(melCache_.size()) / config_.melFeatures; }

 private:
  Nemotron3Config config_;
  std::unique_ptr<AudioMelSpectrogram> mel_;
  float preemph_ = 0.97f;
  std::vector<float> audio_;
  int64_t audioStart_ = 0;
  int64_t samplesReceived_ = 0;
  std::vector<float> melCache_;
  int64_t melCacheStart_ = 0;
  int64_t melFramesComputed_ = 0;
  int64_t nextCoreMel_ = 0;
  std::vector<float> work_;
};

class Nemotron3FeatureLoader {
 public:
  // `featSeq`: frame-major mel rows of a whole recording; `featSeqLength`
  // caps each chunk's valid length.
  Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, int64_t featLength,
                         int64_t featSeqLength);
  std::optional<Nemotron3Chunk> next();
  // Mel row where the next chunk's core starts.
  int64_t startFeat() const { return startFeat_; }

 private:
  int64_t lcMel_, rcMel_, coreMel_, melFeatures_, capacityMel_;
  std::vector<float> featSeq_;
  int64_t featLength_, featSeqLength_;
  int64_t startFeat_ = 0;
};

}  // namespace voxlet
