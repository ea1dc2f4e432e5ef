// The values the streaming Sortformer diarizer, its state update and its
// model set share: the speaker memory (cache and FIFO), the result of one
// state update, the whole-recording chunk loader and the error type.
//
// Plain values without locks; their owner (a diarizer) serialises access.
// Embeddings hold preEncoderDims values per output frame and probabilities
// numSpeakers values per frame, frame-major.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "voxlet/diarizer/sortformer/sortformer_config.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet {

class SortformerError : public std::runtime_error {
 public:
  enum class Kind {
    modelLoadFailed,
    preprocessorFailed,
    inferenceFailed,
    invalidState,
    configurationError,
    insufficientChunkLength,
    insufficientPredsLength,
    notInitialized,
    invalidAudioData,
  };
  static SortformerError modelLoadFailed(const std::string& m) { return {Kind::modelLoadFailed, m}; }
  static SortformerError preprocessorFailed(const std::string& m) { return {Kind::preprocessorFailed, m}; }
  static SortformerError inferenceFailed(const std::string& m) { return {Kind::inferenceFailed, m}; }
  static SortformerError invalidState(const std::string& m) { return {Kind::invalidState, m}; }
  static SortformerError configurationError(const std::string& m) { return {Kind::configurationError, m}; }
  static SortformerError insufficientChunkLength(const std::string& m) { return {Kind::insufficientChunkLength, m}; }
  static SortformerError insufficientPredsLength(const std::string& m) { return {Kind::insufficientPredsLength, m}; }
  static SortformerError notInitialized() { return {Kind::notInitialized, {}}; }
  static SortformerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }

  SortformerError(Kind kind, const std::string& message)
      : std::runtime_error(describe(kind, message)), kind_(kind), message_(message) {}
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  static std::string describe(Kind kind, const std::string& message);

 private:
  Kind kind_;
  std::string message_;
};

// The speaker memory the model sees with every chunk.
struct SortformerStreamingState {
  std::vector<float> spkcache;
  int64_t spkcacheLength = 0;
  std::optional<std::vector<float>> spkcachePreds;  // absent until the cache is first compressed
  std::vector<float> fifo;                          // oldest frame first
  int64_t fifoLength = 0;
  std::optional<std::vector<float>> fifoPreds;  // absent until the first chunk enters the FIFO
  std::vector<float> meanSilenceEmbedding;      // running mean of silent frames that left the FIFO
  int64_t silenceFrameCount = 0;

  SortformerStreamingState() = default;
  // Empty memory with room reserved so that streaming never reallocates.
  explicit SortformerStreamingState(const SortformerConfig& config);
  // Releases every array; the state must be rebuilt from a config before use.
  void cleanup();
  bool operator==(const SortformerStreamingState&) const = default;
};

struct StreamingUpdateResult {
  std::vector<float> confirmed;  // the chunk's core frames: final
  std::vector<float> tentative;  // its right-context frames
  int64_t numSpeakers = 4;
  int64_t confirmedFrameCount() const { return static_cast<int64_t>(confirmed.size()) / numSpeakers; }
  int64_t tentativeFrameCount() const { return static_cast<int64_t>(tentative.size()) / numSpeakers; }
};

// The Sortformer mel front end: 16 kHz, FFT 512, hop 160, a symmetric Hann
// window of 400, 128 bands from 0 to 8 kHz, pre-emphasis 0.97, an additive
// log floor of 2^-24.
std::unique_ptr<AudioMelSpectrogram> makeSortformerMelSpectrogram();

// The chunks of a whole recording, cut from its mel frames computed at once;
// the n-th chunk equals the n-th chunk the streaming diarizer cuts from the
// same audio.
class SortformerFeatureLoader {
 public:
  struct Chunk {
    std::vector<float> chunkFeatures;  // frame-major, melFeatures per frame
    int64_t chunkLength = 0;           // mel frames
    int64_t leftOffset = 0;            // left-context mel frames
    int64_t rightOffset = 0;           // right-context mel frames
  };

  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

  int64_t numChunks() const { return numChunks_; }
  int64_t featLength() const { return featLength_; }
  std::optional<Chunk> next();

 private:
  int64_t numChunks_ = 0;
  int64_t lc_, rc_, chunkLen_, melFeatures_;
  std::vector<float> featSeq_;
  int64_t featLength_ = 0;
  int64_t featSeqLength_ = 0;
  int64_t startFeat_ = 0;
  int64_t endFeat_ = 0;
};

}  // namespace voxlet
