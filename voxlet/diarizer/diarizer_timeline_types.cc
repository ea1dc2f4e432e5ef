/*
 * Implements the value types the timeline is built from: random ids, the config with its
 * conversion from seconds to frames, segments, the per-slot speaker, chunk lookups and the
 * misalignment error. A speaker holds two segment lists, finalized and tentative, behind its own
 * lock; segments enter through the append methods, and finalize moves the tentative ones across.
 * Its public methods lock for their whole duration and return copies, so a reader never holds a
 * reference into a list that another thread is changing. Lists keep insertion order and are not
 * sorted here, so "last" means last appended.
 */
#include "voxlet/diarizer/diarizer_timeline_types.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

namespace voxlet {

// Draws 128 random bits and marks them as a version 4 UUID. Each thread has its own generator, so
// ids can be drawn concurrently without a lock.
DiarizerUUID DiarizerUUID::random() {
  // On the heap: a thread_local object's bytes are set up in every thread
  // the process starts, not only in those that draw.
  thread_local std::unique_ptr<std::mt19937_64> rng;
  // Seeded on the thread's first draw. The clock is mixed in with the random device, so the seed
  // does not depend on the device alone.
  if (!rng) {
    std::random_device device;
    rng = std::make_unique<std::mt19937_64>((static_cast<uint64_t>(device()) << 32) ^ device() ^
                                            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
  DiarizerUUID id{(*rng)(), (*rng)()};
  // Bits 12 to 15 of `hi` are the version digit, which becomes 4: the first digit of the third
  // group in the text.
  id.hi = (id.hi & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  // The top two bits of `lo` become 10, the standard variant, so the fourth group starts with 8,
  // 9, A or B.
  id.lo = (id.lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  return id;
}

// Writes the usual 8-4-4-4-12 groups in upper case. The first three groups come from `hi`, the
// last two from `lo`. That is 32 digits and 4 dashes, which fit the buffer together with the
// terminating zero.
std::string DiarizerUUID::uuidString() const {
  char text[40];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(hi >> 32), static_cast<unsigned long long>((hi >> 16) & 0xFFFF),
                static_cast<unsigned long long>(hi & 0xFFFF), static_cast<unsigned long long>(lo >> 48),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  return text;
}

// Reads what uuidString writes, in either letter case. A wrong length, a misplaced dash or a
// character that is not a hex digit gives an absent result. The version and variant bits are not
// checked, so other kinds of UUID are accepted too.
std::optional<DiarizerUUID> DiarizerUUID::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  DiarizerUUID id;
  // Counts hex digits without the dashes, so it can tell which half a digit belongs to.
  int digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    uint64_t v;
    if (c >= '0' && c <= '9') v = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<uint64_t>(c - 'A' + 10);
    else return std::nullopt;
    // The first 16 digits fill `hi` and the other 16 fill `lo`, four bits each with the highest
    // first. The character at position 19, right after the third dash, is digit 16 and so the
    // first one in `lo`.
    uint64_t& half = digits < 16 ? id.hi : id.lo;
    half = (half << 4) | v;
    ++digits;
  }
  return id;
}

// Gives the value that is averaged into a segment's activity. Sigmoids pass through unchanged; for
// logits the probability becomes its log-odds, so 0.5 gives 0 and 0.9 gives log(9), about 2.2.
float evaluateActivity(DiarizerActivityType type, float value) {
  if (type == DiarizerActivityType::sigmoids) return value;
  float x = value;
  // Without the clamp, 1 would divide by zero and 0 would give minus infinity, and one such frame
  // would spoil the mean of its whole segment. Clamped results stay within about 13.8 either side
  // of zero. NaN fails both comparisons and comes out as NaN.
  if (x > 0.999999f)
    x = 0.999999f;
  else if (x <= 0.000001f)
    x = 0.000001f;
  return std::log(x / (1 - x));
}

// Fills the fields without checking ranges; the timeline's constructor is what refuses bad values.
// An absent speaker count becomes 1 and an absent frame duration 0.08 seconds.
DiarizerTimelineConfig DiarizerTimelineConfig::withFrames(std::optional<int64_t> numSpeakers,
                                                          std::optional<float> frameDurationSeconds,
                                                          float onsetThreshold, float offsetThreshold,
                                                          int64_t onsetPadFrames, int64_t offsetPadFrames,
                                                          int64_t minFramesOn, int64_t minFramesOff,
                                                          DiarizerActivityType activityType,
                                                          std::optional<int64_t> maxStoredFrames, bool storeSegments) {
  DiarizerTimelineConfig c;
  c.numSpeakers = numSpeakers.value_or(1);
  c.frameDurationSeconds = frameDurationSeconds.value_or(0.08f);
  c.onsetThreshold = onsetThreshold;
  c.offsetThreshold = offsetThreshold;
  c.onsetPadFrames = onsetPadFrames;
  c.offsetPadFrames = offsetPadFrames;
  c.minFramesOn = minFramesOn;
  c.minFramesOff = minFramesOff;
  c.activityType = activityType;
  c.maxStoredFrames = maxStoredFrames;
  c.storeSegments = storeSegments;
  return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::withSeconds(std::optional<int64_t> numSpeakers,
                                                           std::optional<float> frameDurationSeconds,
                                                           float onsetThreshold, float offsetThreshold,
                                                           float onsetPadSeconds, float offsetPadSeconds,
                                                           float minDurationOn, float minDurationOff,
                                                           DiarizerActivityType activityType,
                                                           std::optional<int64_t> maxStoredFrames,
                                                           bool storeSegments) {
  // The pads and minimums go in as 0 and are set from seconds afterwards. The order matters:
  // turning seconds into frames divides by the frame duration, which has to be in place first.
  DiarizerTimelineConfig c = withFrames(numSpeakers, frameDurationSeconds, onsetThreshold, offsetThreshold, 0, 0, 0,
                                        0, activityType, maxStoredFrames, storeSegments);
  c.setOnsetPadSeconds(onsetPadSeconds);
  c.setOffsetPadSeconds(offsetPadSeconds);
  c.setMinDurationOn(minDurationOn);
  c.setMinDurationOff(minDurationOff);
  return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(int64_t numSpeakers, float frameDurationSeconds) {
  // Onset and offset share the threshold 0.5. The last two arguments are left to the defaults of
  // the declaration.
  return withFrames(numSpeakers, frameDurationSeconds, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return defaultConfig(4, 0.08f); }

// Rounds to the nearest frame, with halves away from zero. At 0.08 seconds per frame, 0.25 s is
// 3.125 and becomes 3, while 0.3 s is 3.75 and becomes 4. The frame duration must not be zero.
int64_t DiarizerTimelineConfig::toFrames(float seconds) const {
  return static_cast<int64_t>(std::llround(seconds / frameDurationSeconds));
}

// Each segment constructed here draws a new id, so two segments with the same slot and frames can
// still be told apart.
DiarizerSegment::DiarizerSegment(int64_t speakerIndex, int64_t startFrame, int64_t endFrame, bool finalized,
                                 float frameDurationSeconds, float activity)
    : id(DiarizerUUID::random()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

// Start and end are rounded separately, so a short span can end up empty: 0.09 to 0.11 seconds at
// 0.08 per frame gives 1 for both ends.
DiarizerSegment DiarizerSegment::fromTimes(int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
  return DiarizerSegment(speakerIndex, std::llround(startTime / frameDurationSeconds),
                         std::llround(endTime / frameDurationSeconds), finalized, frameDurationSeconds, activity);
}

// Merges `other` into this segment, which keeps its own id, slot and finalized flag. The bounds
// grow to cover both, including any gap between them.
void DiarizerSegment::absorb(const DiarizerSegment& other) {
  const float a = static_cast<float>(length()), b = static_cast<float>(other.length());
  // Weighted by length: 2 frames at 0.8 and 1 frame at 0.5 give (1.6 + 0.5) / 3 = 0.7. This has to
  // come before the bounds change, since the lengths must be the old ones. Gap frames carry no
  // weight, and two empty segments give 0 instead of dividing by zero.
  activity = a + b > 0 ? (activity * a + other.activity * b) / (a + b) : 0;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

// Orders by start, then end, then slot. Id and activity play no part, so segments that differ only
// in those count as equivalent when sorted.
bool DiarizerSegment::operator<(const DiarizerSegment& o) const {
  if (startFrame != o.startFrame) return startFrame < o.startFrame;
  if (endFrame != o.endFrame) return endFrame < o.endFrame;
  return speakerIndex < o.speakerIndex;
}

// --- DiarizerSpeaker ---

DiarizerSpeaker::DiarizerSpeaker(DiarizerUUID id, int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// A snapshot carries no id, so the speaker gets a new one and counts as a different speaker from
// the one the snapshot was taken of. To restore a speaker under its old id, use rollback on the
// existing object.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(DiarizerUUID::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
  std::lock_guard l(lock_);
  return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
  std::lock_guard l(lock_);
  name_ = std::move(name);
}
int64_t DiarizerSpeaker::index() const {
  std::lock_guard l(lock_);
  return index_;
}
void DiarizerSpeaker::setIndex(int64_t index) {
  std::lock_guard l(lock_);
  index_ = index;
}
// Returns a copy, which stays valid while the feeding thread appends. The cost grows with the
// list, so prefer the count methods when only the size is needed.
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard l(lock_);
  return finalized_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard l(lock_);
  finalized_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard l(lock_);
  return tentative_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard l(lock_);
  tentative_ = std::move(segments);
}

// Reads name and index under a single lock, so the text cannot mix the state before and after a
// concurrent change.
std::string DiarizerSpeaker::description() const {
  std::lock_guard l(lock_);
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard l(lock_);
  return !finalized_.empty() || !tentative_.empty();
}
int64_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard l(lock_);
  return static_cast<int64_t>(finalized_.size() + tentative_.size());
}
int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard l(lock_);
  return static_cast<int64_t>(finalized_.size());
}
int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard l(lock_);
  return static_cast<int64_t>(tentative_.size());
}
// Tentative segments come first because they describe the frames after the finalized ones. popLast
// chooses in the same order.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard l(lock_);
  if (!tentative_.empty()) return tentative_.back();
  if (!finalized_.empty()) return finalized_.back();
  return std::nullopt;
}

namespace {
// `start` lets a caller continue a sum from another list. Each segment is multiplied by its own
// frame duration, and overlapping segments are counted separately.
float durationOf(const std::vector<DiarizerSegment>& list, float start = 0) {
  float sum = start;
  for (const auto& s : list) sum += s.frameDurationSeconds * static_cast<float>(s.endFrame - s.startFrame);
  return sum;
}
int64_t framesOf(const std::vector<DiarizerSegment>& list) {
  int64_t sum = 0;
  for (const auto& s : list) sum += s.endFrame - s.startFrame;
  return sum;
}
}  // namespace

float DiarizerSpeaker::speechDuration() const {
  std::lock_guard l(lock_);
  // The finalized total is the starting value for the tentative one. Both are read under the same
  // lock, so a finalize in between cannot make a segment count twice or drop out.
  return durationOf(tentative_, durationOf(finalized_));
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard l(lock_);
  return durationOf(finalized_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard l(lock_);
  return durationOf(tentative_);
}
int64_t DiarizerSpeaker::numSpeechFrames() const {
  std::lock_guard l(lock_);
  return framesOf(finalized_) + framesOf(tentative_);
}
int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
  std::lock_guard l(lock_);
  return framesOf(finalized_);
}
int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
  std::lock_guard l(lock_);
  return framesOf(tentative_);
}

// Appends the tentative segments behind the finalized ones in their existing order. Their
// isFinalized flag is not changed, so from here on the list, not the flag, tells that they are
// final.
void DiarizerSpeaker::finalize() {
  std::lock_guard l(lock_);
  finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
  tentative_.clear();
}
// Empties both lists but keeps id, name and index, so a kept speaker is still recognised after the
// timeline is reset.
void DiarizerSpeaker::reset() {
  std::lock_guard l(lock_);
  finalized_.clear();
  tentative_.clear();
}
// Restores index and lists by copying, so the snapshot can be used again. The id stays as it is,
// and the name stays too when `keepingName` is set.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
  std::lock_guard l(lock_);
  if (!keepingName) name_ = snapshot.name;
  index_ = snapshot.index;
  finalized_ = snapshot.finalizedSegments;
  tentative_ = snapshot.tentativeSegments;
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
  std::lock_guard l(lock_);
  return Snapshot{name_, index_, finalized_, tentative_};
}
// clear() keeps the allocated memory, which suits a list that is refilled on each call. Swapping
// with an empty temporary releases it.
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
  std::lock_guard l(lock_);
  if (keepingCapacity)
    tentative_.clear();
  else
    std::vector<DiarizerSegment>().swap(tentative_);
}
// Goes by the method called and ignores the segment's flag, as appendFinalized does. append is the
// one that chooses the list from the flag.
void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
  std::lock_guard l(lock_);
  tentative_.push_back(segment);
}
void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
  std::lock_guard l(lock_);
  finalized_.push_back(segment);
}
void DiarizerSpeaker::append(const DiarizerSegment& segment) {
  std::lock_guard l(lock_);
  (segment.isFinalized ? finalized_ : tentative_).push_back(segment);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  std::lock_guard l(lock_);
  if (tentative_.empty()) return std::nullopt;
  DiarizerSegment s = tentative_.back();
  tentative_.pop_back();
  return s;
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  std::lock_guard l(lock_);
  if (finalized_.empty()) return std::nullopt;
  DiarizerSegment s = finalized_.back();
  finalized_.pop_back();
  return s;
}
// Takes no lock itself, because the method it calls does.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
  return fromFinalized ? popLastFinalized() : popLastTentative();
}
// The caller must already hold `lock_`. It exists so that popLastIf can test and remove under one
// lock.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastLocked() {
  // When both lists are empty this refers to the finalized one, and the check below returns before
  // back() is called on it.
  auto& list = !tentative_.empty() ? tentative_ : finalized_;
  if (list.empty()) return std::nullopt;
  DiarizerSegment s = list.back();
  list.pop_back();
  return s;
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  std::lock_guard l(lock_);
  return popLastLocked();
}
// The predicate runs while the speaker's lock is held, so it should look only at the segment it is
// given and not call back into the speaker. Testing and removing under one lock means the segment
// removed is the one that was tested.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
  std::lock_guard l(lock_);
  // Must pick the same segment as popLastLocked, tentative before finalized. If the two rules
  // drifted apart, the predicate would approve one segment and another would be removed.
  const DiarizerSegment* last =
      !tentative_.empty() ? &tentative_.back() : (!finalized_.empty() ? &finalized_.back() : nullptr);
  if (!last || !predicate(*last)) return std::nullopt;
  return popLastLocked();
}

// `frame` counts from the start of this chunk, not of the stream. Anything outside the chunk gives
// 0, unlike the timeline's lookup, which answers NaN.
float DiarizerChunkResult::probability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
  if (frame >= finalizedFrameCount || speaker >= numSpeakers || speaker < 0 || frame < 0) return 0;
  // With 4 slots, frame 2 and speaker 1 give index 2 * 4 + 1 = 9. Negative arguments are refused
  // above, before the cast could turn them into huge indexes. The size check below covers an array
  // shorter than the frame count claims.
  size_t i = static_cast<size_t>(frame * numSpeakers + speaker);
  return i < finalizedPredictions.size() ? finalizedPredictions[i] : 0;
}

// Frame 0 is the first tentative frame here, not the first frame of the chunk.
float DiarizerChunkResult::tentativeProbability(int64_t speaker, int64_t frame, int64_t numSpeakers) const {
  if (frame >= tentativeFrameCount || speaker >= numSpeakers || speaker < 0 || frame < 0) return 0;
  size_t i = static_cast<size_t>(frame * numSpeakers + speaker);
  return i < tentativePredictions.size() ? tentativePredictions[i] : 0;
}

namespace {
// A free function, because the base class needs the finished text before the error's own members
// are set. The tests compare this wording literally.
std::string misalignedText(DiarizerTimelineError::Kind kind, int64_t count, int64_t speakerCount) {
  const char* which = kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
  return std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
         "multiple of the speaker count (" + std::to_string(speakerCount) + ").";
}
}  // namespace

DiarizerTimelineError::DiarizerTimelineError(Kind kind, int64_t count, int64_t speakerCount)
    : std::runtime_error(misalignedText(kind, count, speakerCount)),
      kind_(kind),
      count_(count),
      speakerCount_(speakerCount) {}

}  // namespace voxlet
