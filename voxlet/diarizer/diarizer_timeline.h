// DiarizerTimeline: turns a stream of per-frame speaker probabilities into
// speaker segments.
//
// A diarizer feeds it blocks of frame predictions of two kinds: finalized
// frames, which never change again, and tentative frames, a provisional look
// at the frames after them that the next call replaces. Each call returns the
// segments it made final and the whole current set of tentative segments. The
// timeline keeps the finalized predictions (optionally only the newest
// frames), the latest tentative ones, the count of finalized frames, one
// segment-builder state per slot and, when asked, one DiarizerSpeaker per slot
// collecting that slot's segments. Each call costs time in proportion to the
// frames it brings, never to the length of the stream.
//
// Thread safety: every public operation takes the timeline's lock (not
// recursive) for its whole duration; the *Unlocked variants expect the caller
// to hold `lock()` and let a diarizer run several steps as one. While holding
// its lock the timeline takes speakers' locks, never the reverse. Speakers are
// handed out by shared reference.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "voxlet/diarizer/diarizer_timeline_types.h"

namespace voxlet {

class DiarizerTimeline {
 public:
  using Snapshot = DiarizerTimelineSnapshot;
  using ConfiguredSnapshot = DiarizerTimelineConfiguredSnapshot;
  using KeptOnReset = DiarizerTimelineKeptOnReset;
  using SegmentScratch = DiarizerSegmentScratch;
  using SpeakerPtr = std::shared_ptr<DiarizerSpeaker>;

  // A cleared timeline. Throws std::invalid_argument for fewer than one slot
  // or negative pads, minimum counts or stored-frame limit.
  explicit DiarizerTimeline(const DiarizerTimelineConfig& config);
  // Built from whole arrays (the steps of rebuild); throws DiarizerTimelineError.
  DiarizerTimeline(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                   const DiarizerTimelineConfig& config, bool isComplete);
  // Every prediction final, none tentative.
  static std::unique_ptr<DiarizerTimeline> fromAllPredictions(std::span<const float> allPredictions,
                                                              const DiarizerTimelineConfig& config, bool isComplete);
  // The snapshot's predictions, count and builder state under `config`; its
  // speakers are re-created (fresh ids) only when the config stores segments.
  DiarizerTimeline(const Snapshot& snapshot, const DiarizerTimelineConfig& config);
  explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
  virtual ~DiarizerTimeline() = default;
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  const DiarizerTimelineConfig& config() const { return config_; }
  int64_t speakerCapacity() const { return config_.numSpeakers; }
  std::mutex& lock() const { return lock_; }

  std::vector<float> finalizedPredictions() const;
  std::vector<float> tentativePredictions() const;
  int64_t numFinalizedFrames() const;
  int64_t numTentativeFrames() const;
  int64_t numFrames() const;
  std::map<int64_t, SpeakerPtr> speakers() const;
  bool hasSegments() const;
  float finalizedDuration() const;
  float tentativeDuration() const;
  float duration() const;
  // NaN outside the stored finalized (tentative) frames or for a slot ≥ numSpeakers.
  float probability(int64_t speaker, int64_t frame) const;
  float tentativeProbability(int64_t speaker, int64_t frame) const;

  // Feeding. Each throws DiarizerTimelineError, before changing anything, for
  // an array that is not a whole number of frames.
  DiarizerTimelineUpdate addPredictions(std::span<const float> finalizedPredictions,
                                        std::span<const float> tentativePredictions);
  DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
  DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
  DiarizerTimelineUpdate rebuild(std::span<const float> finalizedPredictions,
                                 std::span<const float> tentativePredictions, bool keepingSpeakers, bool isComplete);

  // Makes the tentative frames final and every speaker's tentative segments
  // part of its final list. The builder state stays that of the last
  // finalized block.
  void finalize();
  void finalizeUnlocked();
  void reset(bool keepingSpeakers);
  void resetUnlocked(bool keepingSpeakers);
  // Keeps (with emptied lists) the speakers the predicate accepts; it runs
  // under the timeline's lock and must not call the timeline.
  void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);

  Snapshot takeSnapshot() const;
  void rollback(const Snapshot& snapshot, bool keepingSpeakers);

  // Names the speaker at `index` (the lowest free slot when absent), creating
  // it when the slot is empty; absent for a slot outside the range or when
  // every slot is taken.
  SpeakerPtr upsertSpeaker(const std::optional<std::string>& name, std::optional<int64_t> index);
  // Puts `speaker` at the slot, replacing any there. With transferCurrentSegment
  // the segment being built moves to the new speaker; without it the slot's
  // builder state is cleared.
  SpeakerPtr upsertSpeaker(const SpeakerPtr& speaker, std::optional<int64_t> index, bool transferCurrentSegment);
  SpeakerPtr removeSpeaker(int64_t index, bool clearCurrentSegment);

 private:
  void verifyPredictionCounts(size_t finalized, size_t tentative) const;
  void trimPredictions();
  void clearUnlocked();
  std::optional<int64_t> slotFor(std::optional<int64_t> index) const;
  // The onset/offset state machine over one block whose first frame is `firstFrame`.
  void updateSegments(std::span<const float> predictions, int64_t firstFrame, bool isFinalized,
                      bool addTrailingTentative, std::vector<DiarizerSegment>& finalizedOut,
                      std::vector<DiarizerSegment>& tentativeOut);
  void emit(int64_t slot, int64_t start, int64_t end, float sum, int64_t count, bool finalized,
            std::vector<DiarizerSegment>& out);

  mutable std::mutex lock_;
  DiarizerTimelineConfig config_;
  std::map<int64_t, SpeakerPtr> speakers_;
  std::vector<float> finalized_;
  std::vector<float> tentative_;
  int64_t finalizedCursorFrame_ = 0;
  std::vector<SegmentScratch> scratches_;
};

}  // namespace voxlet
