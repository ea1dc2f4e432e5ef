// Diarizer: what every streaming diarizer of the package offers, so that a
// caller (the live speaker tracker) can hold any of them by reference.
//
// A diarizer is fed audio of any sample rate, runs its model on complete
// chunks and hands per-frame speaker probabilities to its DiarizerTimeline,
// returning each call's DiarizerTimelineUpdate. Implementations guard their
// state with their own lock; every operation may be called from any thread,
// and the blocking ones (all but the readers) belong off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "voxlet/diarizer/diarizer_timeline.h"

namespace voxlet {

class Diarizer {
 public:
  // (processed samples, total samples, chunks done)
  using ProgressCallback = std::function<void(int64_t, int64_t, int64_t)>;

  virtual ~Diarizer() = default;

  virtual bool isAvailable() const = 0;
  // Output frames made final since the last reset.
  virtual int64_t numFramesProcessed() const = 0;
  virtual std::optional<int> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<int> numSpeakers() const = 0;
  virtual DiarizerTimeline& timeline() = 0;

  // Buffers audio (absent rate: already at the target rate); runs no model.
  virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
  // Runs every chunk the buffered audio makes complete.
  virtual std::optional<DiarizerTimelineUpdate> process() = 0;
  // addAudio and process() as one step.
  virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) = 0;
  // Diarizes a whole recording; returns the diarizer's own timeline.
  virtual DiarizerTimeline& processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                            std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                            const ProgressCallback& progressCallback) = 0;
  virtual DiarizerTimeline& processComplete(const std::filesystem::path& audioFileURL,
                                            std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                            const ProgressCallback& progressCallback) = 0;
  // Forgets the stream, keeps the models.
  virtual void reset() = 0;
  // Forgets the stream and releases the models.
  virtual void cleanup() = 0;
  // Primes the speaker memory with one person's speech and names the slot it lands in.
  virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         const std::optional<std::string>& name,
                                                         bool overwritingAssignedSpeakerName) = 0;
  // Flushes the stream's tail and makes every frame final.
  virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace voxlet
