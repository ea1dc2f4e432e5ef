// LSEENDDiarizer: the streaming diarizer over one LS-EEND model, beside the
// Sortformer one behind the same Diarizer interface.
//
// Audio goes into the feature provider, each complete chunk through the model,
// and every step's speaker probabilities into the DiarizerTimeline, which
// turns them into segments. Probabilities are final as soon as they are made
// (no tentative frames); the stream's first convDelay output frames are
// warm-up and never reach the timeline. A speaker can be enrolled from a
// sample of their voice: the sample is run through the model, the slot it
// lands in is named, and the model keeps what it learned; an enrolment that
// fails for any reason leaves the diarizer exactly as it was.
//
// A whole recording that keeps the speakers enrolled before it keeps the
// model's memory of them too, so their names stay on their voices; with no
// speaker to keep, it starts from a fresh model state.
//
// Audio at another rate than the model's is converted as one continuous
// stream (the converter's state carries from buffer to buffer), so feeding a
// recording in capture buffers gives the result of feeding it whole.
//
// Ownership: the diarizer owns its feature provider and timeline and shares
// the model. Thread safety: every public operation takes the diarizer's lock
// (not recursive) for its whole duration, model steps included; the provider,
// model and timeline guard themselves too, so readers of the timeline on other
// threads see whole updates. `timeline()` is valid until the timeline is
// replaced (a new model, or setTimeline); hold `sharedTimeline()` to keep it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "voxlet/diarizer/diarizer.h"
#include "voxlet/diarizer/lseend/lseend_feature_provider.h"
#include "voxlet/diarizer/lseend/lseend_model.h"
#include "voxlet/diarizer/stream_resampler.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class LSEENDDiarizer final : public Diarizer {
 public:
  // Thresholds 0.5, no pads or minimum lengths, every frame stored, sigmoids;
  // the slot count and frame duration come from the model when one is attached.
  static DiarizerTimelineConfig defaultTimelineConfig();

  // No model yet.
  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // With a model attached; throws the feature provider's creation error.
  explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                          std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Loads the model (default cache, CPU only) and attaches it.
  static std::unique_ptr<LSEENDDiarizer> load(ModelNames::LSEEND::Variant variant,
                                              ModelNames::LSEEND::StepSize stepSize,
                                              std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Attaches a model: a new feature provider, a new timeline object, a fresh
  // stream. Nothing changes when the provider cannot be made.
  void initialize(std::shared_ptr<LSEENDModel> model);
  void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                  const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                  ml::MLComputeUnits computeUnits = ml::MLComputeUnits::cpuOnly,
                  const download::ProgressHandler& progressHandler = nullptr);

  std::shared_ptr<LSEENDModel> model() const;
  DiarizerTimelineConfig timelineConfig() const;
  std::shared_ptr<DiarizerTimeline> sharedTimeline() const;
  // Replaces the timeline the results go to.
  void setTimeline(std::shared_ptr<DiarizerTimeline> timeline);
  // Output frames handed to the model since the stream began (whole chunks).
  int64_t framesFedToModel() const;
  bool isFinalized() const;

  bool isAvailable() const override;
  int64_t numFramesProcessed() const override;
  std::optional<int> targetSampleRate() const override;
  std::optional<double> modelFrameHz() const override;
  std::optional<int> numSpeakers() const override;
  DiarizerTimeline& timeline() override;

  // Throws LSEENDError(notInitialized) for samples without a model.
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
  // Everything below runs with lock_ held.
  void attachLocked(std::shared_ptr<LSEENDModel> model);
  void addAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
  void flushResamplerLocked();
  void resetStreamLocked();
  std::optional<DiarizerTimelineUpdate> flushLocked(bool recordFrames, const ProgressCallback* progress);
  DiarizerTimeline& processCompleteLocked(std::optional<bool> keeping, bool finalizeOnCompletion,
                                          const std::function<void()>& queueAudio, const ProgressCallback& progress);
  std::shared_ptr<DiarizerSpeaker> enrollLocked(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                const std::optional<std::string>& name, bool overwrite);

  mutable std::mutex lock_;
  std::shared_ptr<LSEENDModel> model_;
  std::unique_ptr<LSEENDFeatureProvider> session_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  std::optional<int> targetSampleRate_;
  std::optional<double> modelFrameHz_;
  std::optional<int> numSpeakers_;
  int64_t framesFedToModel_ = 0;
  DiarizerTimelineConfig timelineConfig_;
  bool finalized_ = false;
  std::unique_ptr<StreamResampler> resampler_;
  AppLogger logger_;
};

}  // namespace voxlet
