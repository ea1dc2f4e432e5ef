// The values around the speaker timeline: its configuration with the Sortformer
// preset, how a frame's value enters a segment's activity, the speaker
// segment, the per-slot speaker object collecting its segments, the chunk of
// frame predictions a diarizer hands to the timeline, the update the timeline
// returns, snapshots, the segment builder's per-slot state and the timeline's
// error.
//
// Predictions are flat frame-major arrays: slot s of frame f at
// f × numSpeakers + s. Segment end frames are exclusive. Nothing here is
// written to a file or sent over a wire. Values are plain copies;
// DiarizerSpeaker is shared by reference and guards its lists with its own
// lock (the timeline takes a speaker's lock only while holding its own).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet {

// A random (version 4) identifier.
struct DiarizerUUID {
  uint64_t hi = 0, lo = 0;
  static DiarizerUUID random();
  std::string uuidString() const;  // upper-case, 8-4-4-4-12
  // Reads the 8-4-4-4-12 text in either case; nothing for anything else.
  static std::optional<DiarizerUUID> fromString(std::string_view text);
  bool operator==(const DiarizerUUID&) const = default;
  auto operator<=>(const DiarizerUUID&) const = default;
};

enum class DiarizerActivityType { sigmoids, logits };

// The value an active frame adds to a segment's activity: the value itself
// for sigmoids, its logit (clamped to [1e-6, 0.999999]) for logits.
float evaluateActivity(DiarizerActivityType type, float value);

struct DiarizerTimelineConfig {
  int64_t numSpeakers = 1;
  float frameDurationSeconds = 0.08f;
  float onsetThreshold = 0.5f;
  float offsetThreshold = 0.5f;
  int64_t onsetPadFrames = 0;
  int64_t offsetPadFrames = 0;
  int64_t minFramesOn = 0;
  int64_t minFramesOff = 0;
  std::optional<int64_t> maxStoredFrames;
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  bool storeSegments = true;
  bool operator==(const DiarizerTimelineConfig&) const = default;

  // Absent speaker count: 1; absent frame duration: 0.08 s.
  static DiarizerTimelineConfig withFrames(std::optional<int64_t> numSpeakers,
                                           std::optional<float> frameDurationSeconds, float onsetThreshold,
                                           float offsetThreshold, int64_t onsetPadFrames, int64_t offsetPadFrames,
                                           int64_t minFramesOn, int64_t minFramesOff,
                                           DiarizerActivityType activityType,
                                           std::optional<int64_t> maxStoredFrames = std::nullopt,
                                           bool storeSegments = true);
  // The same with durations in seconds, each rounded to whole frames.
  static DiarizerTimelineConfig withSeconds(std::optional<int64_t> numSpeakers,
                                            std::optional<float> frameDurationSeconds, float onsetThreshold,
                                            float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                                            float minDurationOn, float minDurationOff,
                                            DiarizerActivityType activityType,
                                            std::optional<int64_t> maxStoredFrames = std::nullopt,
                                            bool storeSegments = true);
  // Thresholds 0.5, no pads, no minimum lengths, every frame stored, sigmoids, segments stored.
  static DiarizerTimelineConfig defaultConfig(int64_t numSpeakers, float frameDurationSeconds);
  // The live speaker tracker's: four slots of 0.08 s with the default values.
  static DiarizerTimelineConfig sortformerDefault();

  // Seconds views of the four frame counts; writing converts with the current
  // frame duration, rounding halves away from zero.
  float onsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(onsetPadFrames); }
  float offsetPadSeconds() const { return frameDurationSeconds * static_cast<float>(offsetPadFrames); }
  float minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
  float minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }
  void setOnsetPadSeconds(float v) { onsetPadFrames = toFrames(v); }
  void setOffsetPadSeconds(float v) { offsetPadFrames = toFrames(v); }
  void setMinDurationOn(float v) { minFramesOn = toFrames(v); }
  void setMinDurationOff(float v) { minFramesOff = toFrames(v); }
  int64_t toFrames(float seconds) const;
};

struct DiarizerSegment {
  DiarizerUUID id;
  int64_t speakerIndex = 0;
  int64_t startFrame = 0;
  int64_t endFrame = 0;  // exclusive
  bool isFinalized = false;
  float frameDurationSeconds = 0.08f;
  float activity = 0;

  DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                  float frameDurationSeconds, float activity = 0);
  // Times become frames rounded to the nearest, halves away from zero.
  static DiarizerSegment fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                   float frameDurationSeconds, float activity = 0);

  float startTime() const { return frameDurationSeconds * static_cast<float>(startFrame); }
  float endTime() const { return frameDurationSeconds * static_cast<float>(endFrame); }
  float duration() const { return frameDurationSeconds * static_cast<float>(endFrame - startFrame); }
  int64_t length() const { return endFrame - startFrame; }
  std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

  // Touching segments overlap.
  bool overlaps(const DiarizerSegment& other) const {
    return other.endFrame >= startFrame && endFrame >= other.startFrame;
  }
  // Length-weighted activity, then the union of the two spans.
  void absorb(const DiarizerSegment& other);
  void extendEnd(int64_t frame) { endFrame = std::max(endFrame, frame); }
  void extendStart(int64_t frame) { startFrame = std::min(startFrame, frame); }

  // By start, end, then slot; equality ignores id, finality, activity and frame duration.
  bool operator<(const DiarizerSegment& o) const;
  bool operator>(const DiarizerSegment& o) const { return o < *this; }
  bool operator<=(const DiarizerSegment& o) const { return !(o < *this); }
  bool operator>=(const DiarizerSegment& o) const { return !(*this < o); }
  bool operator==(const DiarizerSegment& o) const {
    return startFrame == o.startFrame && endFrame == o.endFrame && speakerIndex == o.speakerIndex;
  }
};

// One speaker slot's segments: final ones and the current tentative ones.
// Every operation takes the speaker's own lock for its whole duration.
class DiarizerSpeaker {
 public:
  struct Snapshot {
    std::optional<std::string> name;
    int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(DiarizerUUID id, int64_t index, std::optional<std::string> name = std::nullopt);
  // A fresh id with the snapshot's name, index and lists.
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  virtual ~DiarizerSpeaker() = default;
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  DiarizerUUID id() const { return id_; }
  std::optional<std::string> name() const;
  void setName(std::optional<std::string> name);
  int64_t index() const;
  void setIndex(int64_t index);

  std::vector<DiarizerSegment> finalizedSegments() const;
  void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  std::vector<DiarizerSegment> tentativeSegments() const;
  void setTentativeSegments(std::vector<DiarizerSegment> segments);

  // The name, else "Speaker <index>".
  std::string description() const;
  bool hasSegments() const;
  int64_t segmentCount() const;
  int64_t finalizedSegmentCount() const;
  int64_t tentativeSegmentCount() const;
  // The last tentative segment, else the last final one.
  std::optional<DiarizerSegment> lastSegment() const;
  float speechDuration() const;
  float finalizedSpeechDuration() const;
  float tentativeSpeechDuration() const;
  int64_t numSpeechFrames() const;
  int64_t numFinalizedSpeechFrames() const;
  int64_t numTentativeSpeechFrames() const;

  void rename(std::optional<std::string> name) { setName(std::move(name)); }
  void reassign(int64_t slot) { setIndex(slot); }
  // Moves the tentative segments to the final list (their isFinalized stays false).
  void finalize();
  void reset();
  void rollback(const Snapshot& snapshot, bool keepingName);
  Snapshot takeSnapshot() const;
  void clearTentative(bool keepingCapacity);
  void appendTentative(const DiarizerSegment& segment);
  void appendFinalized(const DiarizerSegment& segment);
  // Filed by the segment's own isFinalized.
  void append(const DiarizerSegment& segment);
  std::optional<DiarizerSegment> popLastTentative();
  std::optional<DiarizerSegment> popLastFinalized();
  std::optional<DiarizerSegment> popLast(bool fromFinalized);
  std::optional<DiarizerSegment> popLast();
  // Removes the segment lastSegment() names when the predicate (run under the
  // lock; it must not touch this speaker) accepts it.
  std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

 private:
  std::optional<DiarizerSegment> popLastLocked();
  mutable std::mutex lock_;
  DiarizerUUID id_;
  std::optional<std::string> name_;
  int64_t index_;
  std::vector<DiarizerSegment> finalized_;
  std::vector<DiarizerSegment> tentative_;
};

struct DiarizerChunkResult {
  std::vector<float> finalizedPredictions;
  int64_t finalizedFrameCount = 0;
  int64_t startFrame = 0;  // absolute frame of the first finalized frame
  std::vector<float> tentativePredictions;
  int64_t tentativeFrameCount = 0;

  DiarizerChunkResult() = default;
  DiarizerChunkResult(int64_t startFrame, std::vector<float> finalizedPredictions, int64_t finalizedFrameCount,
                      std::vector<float> tentativePredictions, int64_t tentativeFrameCount)
      : finalizedPredictions(std::move(finalizedPredictions)),
        finalizedFrameCount(finalizedFrameCount),
        startFrame(startFrame),
        tentativePredictions(std::move(tentativePredictions)),
        tentativeFrameCount(tentativeFrameCount) {}
  int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
  // 0 beyond the finalized (tentative) frames or the speaker count; frames
  // count from the chunk's first finalized (tentative) frame.
  float probability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
  float tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const;
  bool operator==(const DiarizerChunkResult&) const = default;
};

struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;  // made final by this call
  std::vector<DiarizerSegment> tentativeSegments;  // every current tentative segment
  DiarizerChunkResult chunkResult;
};

// The segment builder's running state for one slot, carried between blocks.
struct DiarizerSegmentScratch {
  bool speaking = false;
  bool hasSegment = false;
  int64_t startFrame = INT64_MIN;
  int64_t endFrame = INT64_MIN;
  float activitySum = 0;
  int64_t activeFrameCount = 0;
  int64_t unmergedStartFrame = INT64_MIN;
  float unmergedActivitySum = 0;
  int64_t unmergedActiveFrameCount = 0;
  bool operator==(const DiarizerSegmentScratch&) const = default;
};

struct DiarizerTimelineSnapshot {
  std::map<int64_t, DiarizerSpeaker::Snapshot> speakers;
  std::vector<float> finalizedPredictions;
  std::vector<float> tentativePredictions;
  int64_t numFinalizedFrames = 0;
  std::vector<DiarizerSegmentScratch> scratches;
};

struct DiarizerTimelineConfiguredSnapshot {
  DiarizerTimelineConfig config;
  DiarizerTimelineSnapshot snapshot;
};

// Names of the speaker sets a reset may keep (nothing consumes it yet).
enum class DiarizerTimelineKeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

class DiarizerTimelineError : public std::runtime_error {
 public:
  enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };
  DiarizerTimelineError(Kind kind, int64_t count, int64_t speakerCount);
  Kind kind() const { return kind_; }
  int64_t count() const { return count_; }
  int64_t speakerCount() const { return speakerCount_; }

 private:
  Kind kind_;
  int64_t count_, speakerCount_;
};

}  // namespace voxlet
