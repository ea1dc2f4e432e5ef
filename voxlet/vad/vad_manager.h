// VadManager: the Silero voice activity detector. It owns one loaded model
// that scores 256 ms of 16 kHz audio (4096 samples, read with the 64 samples
// before them) per call, and turns audio into one speech probability per
// chunk, speech segments, or streaming speech boundaries.
//
// The model is recurrent, but the detector keeps no per-stream state: each
// call takes the state of its stream (VadState, or VadStreamState for the
// streaming interface) and returns the next one, so one detector serves any
// number of streams. Operations run one at a time (the detector's own lock);
// they block, so call them off the main thread. The model is fetched through
// the model hub into the package's cache on first use.
//
// Model contract ("silero-vad-unified-256ms-v6.2.1.mlmodelc"): inputs
// "audio_input" [1, 4160] (context, then the chunk), "hidden_state" and
// "cell_state" [1, 128]; outputs "vad_output" (probability, first value),
// "new_hidden_state" and "new_cell_state" (first 128 values each), all 32-bit
// floats. Outputs are checked before use: a missing output, one that is not a
// floating-point array, too short, not finite, or a probability outside
// [0, 1] is a VadError::modelProcessingFailed naming it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"
#include "voxlet/shared/audio_buffer.h"
#include "voxlet/shared/audio_converter.h"
#include "voxlet/vad/vad_types.h"

namespace voxlet {

class VadManager final {
 public:
  static constexpr int chunkSize = 4096;
  static constexpr int sampleRate = 16000;
  static constexpr const char* modelFileName = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

  struct SkipModelLoading {};

  // Loads the model from the default base directory (the application-data
  // folder's "Voxlet"), downloading it when missing; throws what loading
  // throws, and VadError::modelLoadingFailed when the hub gives no model.
  explicit VadManager(VadConfig config = VadConfig::defaultConfig(),
                      const download::ProgressHandler& progressHandler = nullptr);
  // The same under the caller's base directory (models in <base>/Models).
  VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
             const download::ProgressHandler& progressHandler = nullptr);
  // Around a model already loaded.
  VadManager(VadConfig config, ml::MLModelPtr vadModel);
  // Without a model: every scoring call throws VadError::notInitialized.
  VadManager(SkipModelLoading, VadConfig config);

  VadManager(const VadManager&) = delete;
  VadManager& operator=(const VadManager&) = delete;

  bool isAvailable() const;
  const VadConfig& config() const { return config_; }
  const VadConfig& currentConfig() const { return config_; }

  // Scores one chunk from the given state (the initial one when absent). A
  // chunk is brought to 4096 samples: longer ones keep their first 4096,
  // shorter ones repeat their last sample (an empty one is zeros).
  VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
  // One result per 4096 samples in order (the last chunk may be shorter).
  std::vector<VadResult> processAudioSamples(std::span<const float> samples);
  std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }
  // Files and buffers are converted to 16 kHz mono first; conversion errors
  // pass through unchanged.
  std::vector<VadResult> process(const std::filesystem::path& audioFile);
  std::vector<VadResult> process(const AudioPCMBuffer& buffer);

  // Speech segments of 16 kHz samples, and the samples of each segment.
  std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
  std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                     const VadSegmentationConfig& config);
  // Segments of results already computed over `totalSamples` samples.
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, int64_t totalSamples,
                                        const VadSegmentationConfig& config) const;

  // Streaming: make a state, then feed the stream's audio in order, each call
  // with the state the previous one returned. Calls may bring any number of
  // samples: the audio is scored in whole 4096-sample windows from the start
  // of the stream, so the boundaries found do not depend on how the stream
  // was cut into calls. A failed call leaves the caller's state as it was.
  VadStreamState makeStreamState() const { return VadStreamState::initial(); }
  VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                        const VadSegmentationConfig& config, bool returnSeconds = false,
                                        int timeResolution = 1);
  // Scores the samples still waiting at the end of a stream as one last,
  // shorter window (extended like a short chunk). Speech still in progress
  // gets no end: a stream that stops inside speech reports none.
  VadStreamResult finishStream(const VadStreamState& state, const VadSegmentationConfig& config,
                               bool returnSeconds = false, int timeResolution = 1);

 private:
  struct ModelOutput {
    float probability;
    std::vector<float> hidden;
    std::vector<float> cell;
  };

  void loadUnifiedModel(const std::filesystem::path& baseDirectory, const download::ProgressHandler& progressHandler);
  static std::filesystem::path getDefaultBaseDirectory();
  VadResult processChunkLocked(std::span<const float> chunk, const VadState& inputState);
  ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& inputState);
  std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);
  VadStreamResult stream(std::span<const float> chunk, const VadStreamState& state,
                         const VadSegmentationConfig& config, bool returnSeconds, int timeResolution, bool finish);

  mutable std::mutex mutex_;
  AppLogger logger_{"VadManager"};
  VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  ml::MLModelPtr vadModel_;
};

}  // namespace voxlet
