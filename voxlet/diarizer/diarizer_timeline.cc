/*
 * Turns per-frame speaker probabilities into speech segments, one independent state machine per
 * speaker slot. Predictions are stored frame by frame, with numSpeakers values in each row. Each
 * chunk makes two passes through updateSegments: finalized rows advance the stored scratches, then
 * tentative rows continue from a copy that is thrown away, so the next chunk can replace them. The
 * cursor counts finalized frames since the last reset and must move between the two passes. Public
 * methods take lock_, while the Unlocked helpers, slotFor, emit and updateSegments rely on it
 * being held already.
 */
#include "voxlet/diarizer/diarizer_timeline.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace voxlet {

namespace {
// Returned for a slot or frame that is not held, so it cannot be mistaken for a real probability
// of 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Hands its argument back so the constructor can validate inside its initializer list. At least
// one slot is required because frame counts are obtained by dividing by numSpeakers. An absent
// maxStoredFrames means no limit, and zero is accepted.
const DiarizerTimelineConfig& checkedConfig(const DiarizerTimelineConfig& config) {
  if (config.numSpeakers < 1) throw std::invalid_argument("A diarizer timeline needs at least one speaker slot");
  if (config.onsetPadFrames < 0 || config.offsetPadFrames < 0 || config.minFramesOn < 0 || config.minFramesOff < 0 ||
      (config.maxStoredFrames && *config.maxStoredFrames < 0))
    throw std::invalid_argument("Diarizer timeline pads, minimum lengths and stored frames must not be negative");
  return config;
}
}  // namespace

DiarizerTimeline::DiarizerTimeline(const DiarizerTimelineConfig& config)
    : config_(checkedConfig(config)), scratches_(static_cast<size_t>(config.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, const DiarizerTimelineConfig& config,
                                   bool isComplete)
    : DiarizerTimeline(config) {
  // A count that is not a multiple of the slot count throws out of the constructor.
  rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

std::unique_ptr<DiarizerTimeline> DiarizerTimeline::fromAllPredictions(std::span<const float> allPredictions,
                                                                       const DiarizerTimelineConfig& config,
                                                                       bool isComplete) {
  return std::make_unique<DiarizerTimeline>(allPredictions, std::span<const float>(), config, isComplete);
}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, const DiarizerTimelineConfig& config)
    : DiarizerTimeline(config) {
  finalized_ = snapshot.finalizedPredictions;
  tentative_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  // Scratches are taken over only when the slot counts agree; otherwise the fresh ones from the
  // delegated constructor stay.
  if (snapshot.scratches.size() == scratches_.size()) scratches_ = snapshot.scratches;
  // New speaker objects are built from the entries, so this timeline shares none with the one the
  // snapshot came from.
  if (config_.storeSegments)
    for (const auto& [slot, entry] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(entry);
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard l(lock_);
  return finalized_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard l(lock_);
  return tentative_;
}
int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard l(lock_);
  return finalizedCursorFrame_;
}
int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard l(lock_);
  return static_cast<int64_t>(tentative_.size()) / config_.numSpeakers;
}
int64_t DiarizerTimeline::numFrames() const {
  std::lock_guard l(lock_);
  return finalizedCursorFrame_ + static_cast<int64_t>(tentative_.size()) / config_.numSpeakers;
}
// The map is a copy, but its pointers lead to the timeline's own speaker objects, so later changes
// to those speakers show through.
std::map<int64_t, DiarizerTimeline::SpeakerPtr> DiarizerTimeline::speakers() const {
  std::lock_guard l(lock_);
  return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
  std::lock_guard l(lock_);
  for (const auto& [slot, speaker] : speakers_)
    if (speaker->hasSegments()) return true;
  return false;
}
// Takes no lock itself, because numFinalizedFrames does so for the one value read.
float DiarizerTimeline::finalizedDuration() const {
  return config_.frameDurationSeconds * static_cast<float>(numFinalizedFrames());
}
float DiarizerTimeline::tentativeDuration() const {
  return config_.frameDurationSeconds * static_cast<float>(numTentativeFrames());
}
float DiarizerTimeline::duration() const { return config_.frameDurationSeconds * static_cast<float>(numFrames()); }

float DiarizerTimeline::probability(int64_t speaker, int64_t frame) const {
  std::lock_guard l(lock_);
  if (speaker < 0 || speaker >= config_.numSpeakers) return kNaN;
  const int64_t stored = static_cast<int64_t>(finalized_.size());
  // Trimming removes rows from the front, so the row is found by counting back from the cursor.
  // With 4 slots, the cursor at 100 and 200 stored values, frame 50 maps to row 0, while frame 49
  // maps to -4 and gives NaN.
  const int64_t row = (frame - finalizedCursorFrame_) * config_.numSpeakers + stored;
  if (row < 0 || row >= stored) return kNaN;
  return finalized_[static_cast<size_t>(row + speaker)];
}

float DiarizerTimeline::tentativeProbability(int64_t speaker, int64_t frame) const {
  std::lock_guard l(lock_);
  if (speaker < 0 || speaker >= config_.numSpeakers) return kNaN;
  // Tentative rows begin at the cursor, so a finalized frame yields a negative row and NaN.
  const int64_t row = (frame - finalizedCursorFrame_) * config_.numSpeakers;
  if (row < 0 || row >= static_cast<int64_t>(tentative_.size())) return kNaN;
  return tentative_[static_cast<size_t>(row + speaker)];
}

// Callers run this before changing anything, so a misaligned array throws and leaves the timeline
// as it was.
void DiarizerTimeline::verifyPredictionCounts(size_t finalized, size_t tentative) const {
  const auto S = static_cast<size_t>(config_.numSpeakers);
  if (finalized % S != 0)
    throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                static_cast<int64_t>(finalized), config_.numSpeakers);
  if (tentative % S != 0)
    throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedTentativePredictions,
                                static_cast<int64_t>(tentative), config_.numSpeakers);
}

void DiarizerTimeline::trimPredictions() {
  if (!config_.maxStoredFrames) return;
  // The limit is in frames but the array holds values. With 4 slots and a limit of 100, 420 stored
  // values exceed 400 by 20, so the oldest 5 frames go. The cursor is not touched and keeps
  // counting them.
  const int64_t excess = static_cast<int64_t>(finalized_.size()) - *config_.maxStoredFrames * config_.numSpeakers;
  if (excess >= 1) finalized_.erase(finalized_.begin(), finalized_.begin() + excess);
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                                        std::span<const float> tentativePredictions) {
  // Locked before the chunk is built, because its start frame is read from the cursor.
  std::lock_guard l(lock_);
  const int64_t S = config_.numSpeakers;
  DiarizerChunkResult chunk(finalizedCursorFrame_, {finalizedPredictions.begin(), finalizedPredictions.end()},
                            static_cast<int64_t>(finalizedPredictions.size()) / S,
                            {tentativePredictions.begin(), tentativePredictions.end()},
                            static_cast<int64_t>(tentativePredictions.size()) / S);
  return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  std::lock_guard l(lock_);
  return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
  verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
  // With a limit of zero nothing would survive trimming, so the copy is skipped; segments are
  // still computed from the chunk itself.
  if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0)) {
    finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
    trimPredictions();
  }
  // Tentative predictions are replaced, not appended, and the speakers' tentative segments are
  // cleared with them. Otherwise the second pass below would add the same speech again.
  tentative_ = chunk.tentativePredictions;
  for (auto& [slot, speaker] : speakers_) speaker->clearTentative(true);
  DiarizerTimelineUpdate update;
  update.chunkResult = chunk;
  updateSegments(chunk.finalizedPredictions, finalizedCursorFrame_, true, false, update.finalizedSegments,
                 update.tentativeSegments);
  // Advances by the chunk's own frame count, whereas updateSegments derives its count from the
  // array size. The two must agree, or later segments shift in time.
  finalizedCursorFrame_ += chunk.finalizedFrameCount;
  updateSegments(chunk.tentativePredictions, finalizedCursorFrame_, false, true, update.finalizedSegments,
                 update.tentativeSegments);
  return update;
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::span<const float> finalizedPredictions,
                                                 std::span<const float> tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
  std::lock_guard l(lock_);
  // Precedes the reset so that rejected input does not wipe the existing state.
  verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
  resetUnlocked(keepingSpeakers);
  const int64_t S = config_.numSpeakers;
  finalized_.assign(finalizedPredictions.begin(), finalizedPredictions.end());
  tentative_.assign(tentativePredictions.begin(), tentativePredictions.end());
  DiarizerTimelineUpdate update;
  updateSegments(finalizedPredictions, 0, true, false, update.finalizedSegments, update.tentativeSegments);
  // Set after the first pass, which starts at frame 0, and before the second, whose first row is
  // the frame after the finalized ones.
  finalizedCursorFrame_ = static_cast<int64_t>(finalizedPredictions.size()) / S;
  updateSegments(tentativePredictions, finalizedCursorFrame_, false, true, update.finalizedSegments,
                 update.tentativeSegments);
  if (isComplete)
    finalizeUnlocked();
  else
    trimPredictions();
  update.chunkResult = DiarizerChunkResult(0, std::vector<float>(finalizedPredictions.begin(), finalizedPredictions.end()),
                                           static_cast<int64_t>(finalizedPredictions.size()) / S,
                                           std::vector<float>(tentativePredictions.begin(), tentativePredictions.end()),
                                           static_cast<int64_t>(tentativePredictions.size()) / S);
  return update;
}

void DiarizerTimeline::finalize() {
  std::lock_guard l(lock_);
  finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
  finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
  // Must come before the clear, since it takes the number of promoted frames from tentative_.
  finalizedCursorFrame_ += static_cast<int64_t>(tentative_.size()) / config_.numSpeakers;
  tentative_.clear();
  for (auto& [slot, speaker] : speakers_) speaker->finalize();
  trimPredictions();
}

// Leaves speakers_ alone, because each caller has its own rule for which speakers survive.
void DiarizerTimeline::clearUnlocked() {
  finalized_.clear();
  tentative_.clear();
  finalizedCursorFrame_ = 0;
  scratches_.assign(static_cast<size_t>(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard l(lock_);
  resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
  clearUnlocked();
  if (keepingSpeakers)
    for (auto& [slot, speaker] : speakers_) speaker->reset();
  else
    speakers_.clear();
}

// The predicate runs while lock_ is held, so it should be quick and must not wait for a thread
// that needs this timeline.
void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keepingSpeakersWhere) {
  std::lock_guard l(lock_);
  clearUnlocked();
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    if (!keepingSpeakersWhere(*it->second)) {
      it = speakers_.erase(it);
    } else {
      it->second->reset();
      ++it;
    }
  }
}

// Everything is copied under a single lock, so predictions, cursor, scratches and speakers
// describe the same moment.
DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
  std::lock_guard l(lock_);
  Snapshot snapshot;
  for (const auto& [slot, speaker] : speakers_) snapshot.speakers[slot] = speaker->takeSnapshot();
  snapshot.finalizedPredictions = finalized_;
  snapshot.tentativePredictions = tentative_;
  snapshot.numFinalizedFrames = finalizedCursorFrame_;
  snapshot.scratches = scratches_;
  return snapshot;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
  std::lock_guard l(lock_);
  finalized_ = snapshot.finalizedPredictions;
  tentative_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  // A snapshot of another slot count cannot describe this timeline's slots.
  if (snapshot.scratches.size() == scratches_.size())
    scratches_ = snapshot.scratches;
  else
    scratches_.assign(scratches_.size(), SegmentScratch{});
  // Speakers are rolled back in place, so pointers held by callers stay valid. One that was
  // removed after the snapshot is not recreated.
  for (const auto& [slot, entry] : snapshot.speakers) {
    auto it = speakers_.find(slot);
    if (it != speakers_.end()) it->second->rollback(entry, keepingSpeakers);
  }
  // Drops the speakers that appeared after the snapshot was taken.
  if (!keepingSpeakers)
    for (auto it = speakers_.begin(); it != speakers_.end();)
      it = snapshot.speakers.count(it->first) ? std::next(it) : speakers_.erase(it);
}

// An explicit index is returned even when the slot is occupied, leaving the caller to replace or
// rename. Without an index the lowest free slot is chosen: with 0 and 2 taken, the answer is 1.
// Nothing is returned when the index is out of range or all slots are full.
std::optional<int64_t> DiarizerTimeline::slotFor(std::optional<int64_t> index) const {
  if (index) {
    if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
    return index;
  }
  for (int64_t s = 0; s < config_.numSpeakers; ++s)
    if (!speakers_.count(s)) return s;
  return std::nullopt;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::upsertSpeaker(const std::optional<std::string>& name,
                                                             std::optional<int64_t> index) {
  std::lock_guard l(lock_);
  auto slot = slotFor(index);
  if (!slot) return nullptr;
  auto it = speakers_.find(*slot);
  if (it != speakers_.end()) {
    // An occupied slot keeps its speaker object and only the name is set, even when the name given
    // is absent.
    it->second->setName(name);
    return it->second;
  }
  auto speaker = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), *slot, name);
  speakers_[*slot] = speaker;
  return speaker;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::upsertSpeaker(const SpeakerPtr& speaker, std::optional<int64_t> index,
                                                             bool transferCurrentSegment) {
  std::lock_guard l(lock_);
  if (!speaker) return nullptr;
  auto slot = slotFor(index);
  if (!slot) return nullptr;
  auto& scratch = scratches_[static_cast<size_t>(*slot)];
  auto existing = speakers_.find(*slot);
  if (transferCurrentSegment) {
    if (scratch.speaking && existing != speakers_.end() && existing->second != speaker) {
      const int64_t building = scratch.startFrame;
      // The last segment belongs to the run still being built only if it starts no earlier than
      // that run, so finished segments stay with the previous speaker. The scratch is kept, and
      // the rest of the run goes to the new speaker.
      auto moved = existing->second->popLastIf([&](const DiarizerSegment& s) { return s.startFrame >= building; });
      if (moved) speaker->append(*moved);
    }
  } else {
    // Forgets the open run, so speech from before the change is not credited to the new speaker.
    scratch = SegmentScratch{};
  }
  speakers_[*slot] = speaker;
  speaker->setIndex(*slot);
  return speaker;
}

DiarizerTimeline::SpeakerPtr DiarizerTimeline::removeSpeaker(int64_t index, bool clearCurrentSegment) {
  std::lock_guard l(lock_);
  if (index < 0 || index >= config_.numSpeakers) return nullptr;
  // Happens even if the slot has no speaker. Without the clearing, a run in progress carries on,
  // and when segments are stored emit creates a new speaker for it.
  if (clearCurrentSegment) scratches_[static_cast<size_t>(index)] = SegmentScratch{};
  auto it = speakers_.find(index);
  if (it == speakers_.end()) return nullptr;
  SpeakerPtr speaker = it->second;
  speakers_.erase(it);
  return speaker;
}

// Averages activity over the active frames alone, so pads and bridged gaps do not dilute it.
void DiarizerTimeline::emit(int64_t slot, int64_t start, int64_t end, float sum, int64_t count, bool finalized,
                            std::vector<DiarizerSegment>& out) {
  DiarizerSegment segment(slot, start, end, finalized, config_.frameDurationSeconds,
                          count >= 1 ? sum / static_cast<float>(count) : 0.0f);
  if (config_.storeSegments) {
    // Indexing inserts a null pointer for an unknown slot, which the next line replaces with an
    // unnamed speaker.
    auto& speaker = speakers_[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), slot);
    speaker->append(segment);
  }
  // Comes after the append, because the move empties the segment.
  out.push_back(std::move(segment));
}

// C is the frame number of the first row. Segment ends are exclusive.
void DiarizerTimeline::updateSegments(std::span<const float> predictions, int64_t C, bool isFinalized,
                                      bool addTrailingTentative, std::vector<DiarizerSegment>& finalizedOut,
                                      std::vector<DiarizerSegment>& tentativeOut) {
  // An empty tentative block still runs, since a segment held back by the finalized pass, or a run
  // still open, has to be reported as tentative.
  if (predictions.empty() && !addTrailingTentative) return;
  const int64_t S = config_.numSpeakers;
  const int64_t N = static_cast<int64_t>(predictions.size()) / S;
  const int64_t blockEnd = C + N;
  const int64_t pads = config_.onsetPadFrames + config_.offsetPadFrames;
  // Pads are included on both sides of the length test, so minFramesOn applies to the unpadded
  // run. With pads of 1 and 2 and a minimum of 5, minRun is 8: speech in frames 10 to 14 becomes 9
  // to 17 and passes, while 10 to 13 becomes 9 to 16 and fails.
  const int64_t minRun = pads + config_.minFramesOn;
  // A segment ending before this frame is too far back for speech in the next block to join it.
  const int64_t finalizeBefore = blockEnd - config_.minFramesOff - pads;
  const auto type = config_.activityType;
  auto& out = isFinalized ? finalizedOut : tentativeOut;

  for (int64_t s = 0; s < S; ++s) {
    // Works on a copy; only the finalized pass writes it back.
    SegmentScratch sc = scratches_[static_cast<size_t>(s)];
    for (int64_t k = 0; k < N; ++k) {
      const int64_t f = C + k;
      const float p = predictions[static_cast<size_t>(k * S + s)];
      if (sc.speaking) {
        // Two thresholds are in play: a run opens above onsetThreshold and lasts while the
        // probability is at least offsetThreshold. A NaN fails both tests, so it closes a run and
        // never opens one.
        if (p >= config_.offsetThreshold) {
          sc.unmergedActiveFrameCount += 1;
          sc.unmergedActivitySum += evaluateActivity(type, p);
        } else {
          sc.speaking = false;
          const int64_t runEnd = f + config_.offsetPadFrames;
          if (runEnd >= sc.unmergedStartFrame + minRun) {
            sc.endFrame = runEnd;
            sc.activitySum += sc.unmergedActivitySum;
            sc.activeFrameCount += sc.unmergedActiveFrameCount;
            sc.hasSegment = true;
          } else {
            // The latest run was too short and its activity is left out. If it had been joined to
            // an earlier segment, that segment still satisfies the length test and becomes pending
            // again; otherwise nothing remains.
            sc.hasSegment = sc.endFrame >= sc.startFrame + minRun;
          }
        }
      } else if (p > config_.onsetThreshold) {
        sc.unmergedStartFrame = f - config_.onsetPadFrames;
        sc.unmergedActivitySum = evaluateActivity(type, p);
        sc.unmergedActiveFrameCount = 1;
        sc.speaking = true;
        if (!sc.hasSegment) {
          sc.startFrame = sc.unmergedStartFrame;
        } else if (sc.endFrame + config_.minFramesOff >= sc.unmergedStartFrame) {
          sc.hasSegment = false;
        } else {
          emit(s, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, isFinalized, out);
          sc.startFrame = sc.unmergedStartFrame;
          sc.activitySum = 0;
          sc.activeFrameCount = 0;
          sc.hasSegment = false;
        }
      }
    }
    if (isFinalized) {
      // With pads of 1 and 2, minFramesOff 3 and blockEnd 100, finalizeBefore is 94: a segment
      // ending at 93 is emitted now, while one ending at 94 waits in the scratch in case the next
      // block extends it.
      if (!sc.speaking && sc.hasSegment && sc.endFrame < finalizeBefore) {
        emit(s, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, true, out);
        sc.activitySum = 0;
        sc.activeFrameCount = 0;
        sc.hasSegment = false;
      }
      scratches_[static_cast<size_t>(s)] = sc;
    } else {
      if (!sc.speaking && sc.hasSegment)
        emit(s, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, false, out);
      if (sc.speaking && addTrailingTentative) {
        // Treats the open run as if it ended with this block, to preview what it would become.
        const int64_t tailEnd = blockEnd + config_.offsetPadFrames;
        // Even measured from the earliest start the speech is too short, so there is nothing to
        // show.
        if (tailEnd < sc.startFrame + minRun) continue;
        // With minRun 8, an earlier segment from 9 to 17 and a new run from 20, a tailEnd of 28
        // shows 9 to 28, while 25 shows only 9 to 17. The fallback always has an earlier segment,
        // because otherwise both starts would be equal and the previous check would have skipped
        // the slot.
        if (tailEnd >= sc.unmergedStartFrame + minRun)
          emit(s, sc.startFrame, tailEnd, sc.activitySum + sc.unmergedActivitySum,
               sc.activeFrameCount + sc.unmergedActiveFrameCount, false, out);
        else
          emit(s, sc.startFrame, sc.endFrame, sc.activitySum, sc.activeFrameCount, false, out);
      }
    }
  }
}

}  // namespace voxlet
