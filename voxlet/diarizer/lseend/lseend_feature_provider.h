// LSEENDFeatureProvider: turns a stream of audio into the inputs of
// successive LS-EEND model steps.
//
// Audio is brought to the model's rate, turned into log10-mel frames with a
// running mean taken off (the mean of every frame since the stream began, never
// windowed), and cut into overlapping windows of chunkSize × subsampling new
// frames plus context on both sides. Each window goes into the one reusable
// LSEENDInput together with the slice of the decoder mask that marks the
// stream's first convDelay output frames as warm-up. At the end of a stream,
// silence is appended so that the last frames and the model's delayed output
// come out. A snapshot captures everything (queues, statistics, recurrent
// state) and a rollback returns to it, which speaker enrolment relies on.
//
// Every operation takes the provider's lock for its whole duration (a file is
// read and converted before it). The input returned by emitNextChunk is
// shared: finish its model step before asking for the next chunk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/diarizer/lseend/lseend_input.h"
#include "voxlet/diarizer/lseend/lseend_metadata.h"
#include "voxlet/diarizer/lseend/streaming_chunk_queue.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/audio_mel_spectrogram.h"

namespace voxlet {

class LSEENDFeatureProvider final {
 public:
  // Everything needed to return to one moment of the stream. Move-only.
  struct Snapshot {
    LSEENDState state;
    StreamingChunkQueue melQueue;
    StreamingChunkQueue audioQueue;
    std::vector<float> cmnMean;
    int64_t cmnCount = 0;
    int64_t decoderMaskEnd = 0;
  };

  // Throws LSEENDError(initializationFailed) for an impossible geometry; with
  // a snapshot the provider resumes from it.
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);

  const LSEENDMetadata& metadata() const { return metadata_; }
  // Model steps whose features are complete now (audio still waiting for
  // feature computation is not counted).
  int64_t readyChunks() const;

  // Queues samples at `sampleRate` (absent: already at the model's rate), the
  // whole piece converted at once. With eager preprocessing the features are
  // computed now, otherwise when a chunk is asked for. A conversion error
  // queues nothing.
  void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
  // Reads, converts and queues a whole file, computes its features, and
  // returns the number of samples queued. File errors pass on.
  int64_t enqueueAudioFile(const std::filesystem::path& path);
  // Appends the end-of-stream silence, padded so the queued audio ends on a
  // whole chunk; with `flush` the features are computed too.
  void drainRightContextWithSilence(bool flush);
  // Fills the input with the next chunk and returns it, or null when no
  // window is complete.
  LSEENDInput* emitNextChunk();

  // Throws the allocator's error and changes nothing when the state cannot be copied.
  Snapshot takeSnapshot() const;
  // Back to the snapshot; with keepingState the current recurrent state stays.
  void rollback(Snapshot snapshot, bool keepingState);
  // Back to the freshly made state (the same input object, zeroed); with
  // keepingState the model's recurrent state stays as it is.
  void reset(bool keepingState = false);

  // Read-outs for tests and diagnostics.
  StreamingChunkQueue melQueue() const;
  StreamingChunkQueue audioQueue() const;
  std::vector<float> cmnMean() const;
  int64_t cmnCount() const;
  int64_t decoderMaskEnd() const;
  const LSEENDInput& input() const { return *input_; }
  LSEENDInput& input() { return *input_; }
  // Silence appended at the end of a stream, in samples.
  int64_t flushSampleCount() const { return flushSampleCount_; }

 private:
  void processAudioQueueLocked();

  LSEENDMetadata metadata_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  AudioConverter converter_;
  std::unique_ptr<LSEENDInput> input_;
  StreamingChunkQueue melQueue_;
  StreamingChunkQueue audioQueue_;
  std::vector<float> cmnMean_;
  int64_t cmnCount_ = 0;
  int64_t decoderMaskEnd_ = 0;
  mutable std::mutex lock_;
  std::vector<float> decoderMask_;
  int64_t flushSampleCount_ = 0;
};

}  // namespace voxlet
