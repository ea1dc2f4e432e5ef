// SortformerDiarizer: tells up to four speakers apart in a stream of audio.
//
// Audio of any rate is brought to 16 kHz mono (one resampler per stream, its
// state kept from buffer to buffer), turned into 128-band log-mel frames as
// soon as each frame's window has arrived, and cut into chunks with a little
// left and a longer right context. The Sortformer model runs on each chunk
// together with the speaker cache and FIFO; the state updater refreshes those
// memories, and the chunk's core frames (final) and right-context frames
// (tentative) go to the diarizer's DiarizerTimeline. Output frames are 0.08 s.
//
// Ownership: the diarizer owns its timeline (made once, reset in place), its
// streaming state and a copy of its model set. Thread safety: every public
// operation takes the diarizer's lock once (not recursive) and does its work
// under it, taking the timeline's lock inside, never the reverse; the lock is
// held across model runs. The live speaker tracker feeds it from one serial
// queue and calls finalizeSession() there after the last buffer. Without
// models, audio is still framed but only a bounded amount is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voxlet/diarizer/diarizer.h"
#include "voxlet/diarizer/sortformer/sortformer_models.h"
#include "voxlet/diarizer/sortformer/sortformer_state_updater.h"
#include "voxlet/diarizer/stream_resampler.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class SortformerDiarizer final : public Diarizer {
 public:
  SortformerDiarizer(const SortformerConfig& config, const DiarizerTimelineConfig& timelineConfig);

  // Installs models the caller loaded (live road): fresh memory, empty stream.
  void initialize(const SortformerModels& models);
  // Loads the model at a path and installs it; a load failure changes nothing.
  void initialize(const std::filesystem::path& mainModelPath, std::optional<ml::MLComputeUnits> computeUnits);

  const SortformerConfig& config() const { return config_; }
  SortformerStreamingState state() const;
  // Mel frames held for chunks not yet run (a diagnostic of memory use).
  int64_t bufferedMelFrames() const;

  bool isAvailable() const override;
  int64_t numFramesProcessed() const override;
  std::optional<int> targetSampleRate() const override { return static_cast<int>(config_.sampleRate); }
  // The reciprocal of the single-precision frame duration (12.50000027939678).
  std::optional<double> modelFrameHz() const override {
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
  }
  std::optional<int> numSpeakers() const override { return static_cast<int>(config_.numSpeakers); }
  DiarizerTimeline& timeline() override { return *timeline_; }

  // 16 kHz samples; never fails.
  void addAudio(std::span<const float> samples);
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  std::optional<DiarizerTimelineUpdate> process() override;
  std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                std::optional<double> sourceSampleRate) override;
  DiarizerTimeline& processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    const ProgressCallback& progressCallback) override;
  DiarizerTimeline& processComplete(const std::filesystem::path& audioFileURL,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    const ProgressCallback& progressCallback) override;
  void reset() override;
  void cleanup() override;
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate,
                                                 const std::optional<std::string>& name,
                                                 bool overwritingAssignedSpeakerName) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession() override;

 private:
  // A whole clip brought to the target rate at once (no stream state).
  std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  void validateConfigMatch(const SortformerModels& models) const;
  void install(const SortformerModels& models);

  // Everything below runs with lock_ held.
  // Brings streamed audio to the target rate through the stream's resampler.
  void normalizeStreamLocked(std::span<const float> samples, std::optional<double> sourceSampleRate,
                             std::vector<float>& out);
  // Returns false when the samples were dropped because the stream has ended.
  bool appendAudioLocked(std::span<const float> samples);
  void appendStreamAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
  void emitAvailableMelFramesLocked();
  void emitMelFramesLocked(int64_t count);
  void boundFeatureBufferLocked();
  void flushResamplerLocked();
  void padAndEmitRemainingMelLocked();
  std::optional<std::vector<float>> getNextChunkFeaturesLocked(int64_t& chunkLength);
  std::optional<DiarizerChunkResult> makeStreamingChunkLocked();
  std::optional<DiarizerTimelineUpdate> processLocked();
  void resetMelStreamLocked();
  void resetBuffersLocked(bool keepingSpeakers);
  std::shared_ptr<DiarizerSpeaker> enrollSpeakerInternal(std::span<const float> samples,
                                                         const std::optional<std::string>& name, bool overwrite);
  DiarizerTimeline& processCompleteInternal(std::span<const float> samples, std::optional<bool> keeping,
                                            bool finalizeOnCompletion, const ProgressCallback& progress);

  mutable std::mutex lock_;
  std::unique_ptr<DiarizerTimeline> timeline_;
  SortformerStreamingState state_;
  int64_t numFramesProcessed_ = 0;
  int64_t realSamplesReceived_ = 0;
  bool finalized_ = false;
  SortformerConfig config_;
  AppLogger logger_;
  SortformerStateUpdater stateUpdater_;
  std::optional<SortformerModels> models_;
  std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
  std::vector<float> audioBuffer_;
  float lastAudioSample_ = 0;
  int64_t melFramesEmitted_ = 0;
  bool melInputExhausted_ = false;
  bool warnedDroppedAudio_ = false;
  std::vector<float> featureBuffer_;
  int64_t startFeat_ = 0;
  int64_t diarizerChunkIndex_ = 0;
  std::unique_ptr<StreamResampler> resampler_;
  std::vector<float> scratch_;
};

}  // namespace voxlet
