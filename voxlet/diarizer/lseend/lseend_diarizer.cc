/*
 * Streams audio through a speaker model and turns its per-frame probabilities into timeline
 * updates. Samples enter by addAudioLocked, which converts the rate when needed and queues them in
 * the session; flushLocked then runs the ready chunks and hands their output to the timeline. Live
 * streaming, whole recordings and enrolment share this path, differing in what they reset, drain
 * or roll back around it. Helpers ending in Locked expect the caller to hold lock_, and a model
 * must be attached before audio can be processed.
 */
#include "voxlet/diarizer/lseend/lseend_diarizer.h"

#include <algorithm>
#include <map>
#include <set>

#include "voxlet/diarizer/lseend/lseend_error.h"

namespace voxlet {

DiarizerTimelineConfig LSEENDDiarizer::defaultTimelineConfig() { return DiarizerTimelineConfig::defaultConfig(1, 0.1f); }

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? *timelineConfig : defaultTimelineConfig()), logger_("LSEENDDiarizer") {
  // Readers dereference timeline_ without a check, so it exists even before a model does. No later
  // method leaves it null.
  timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> config)
    : LSEENDDiarizer(config) {
  // The object is not shared yet, but attachLocked expects the lock to be held.
  std::lock_guard l(lock_);
  attachLocked(std::move(model));
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::load(ModelNames::LSEEND::Variant variant,
                                                     ModelNames::LSEEND::StepSize stepSize,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig) {
  auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, ml::MLComputeUnits::cpuOnly);
  return std::make_unique<LSEENDDiarizer>(std::move(model), timelineConfig);
}

// Builds the session and timeline in locals before touching any member, so an exception from
// either leaves the previous model and stream in place.
void LSEENDDiarizer::attachLocked(std::shared_ptr<LSEENDModel> model) {
  if (!model) throw LSEENDError::notInitialized();
  const LSEENDMetadata& m = model->metadata();
  auto session = std::make_unique<LSEENDFeatureProvider>(m);
  DiarizerTimelineConfig config = timelineConfig_;
  // The model dictates frame length and speaker count; the caller's other timeline settings are
  // kept.
  config.frameDurationSeconds = m.frameDurationSeconds;
  config.numSpeakers = m.maxSpeakers;
  auto timeline = std::make_shared<DiarizerTimeline>(config);
  session_ = std::move(session);
  // `m` is still usable below, because model_ now keeps the model alive.
  model_ = std::move(model);
  timelineConfig_ = config;
  timeline_ = std::move(timeline);
  targetSampleRate_ = static_cast<int>(m.sampleRate);
  // Frames per second is the inverse of the frame length: 0.1 s gives about 10.
  modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
  numSpeakers_ = static_cast<int>(m.maxSpeakers);
  framesFedToModel_ = 0;
  finalized_ = false;
  // A leftover resampler would convert to the previous model's rate.
  resampler_.reset();
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
  std::lock_guard l(lock_);
  attachLocked(std::move(model));
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                ml::MLComputeUnits computeUnits, const download::ProgressHandler& progressHandler) {
  // Loading happens before the lock is taken, so other calls are not held up by it. The overload
  // called next takes the lock itself.
  auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler);
  initialize(std::move(model));
}

// --- readers ---

std::shared_ptr<LSEENDModel> LSEENDDiarizer::model() const {
  std::lock_guard l(lock_);
  return model_;
}
DiarizerTimelineConfig LSEENDDiarizer::timelineConfig() const {
  std::lock_guard l(lock_);
  return timelineConfig_;
}
std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::sharedTimeline() const {
  std::lock_guard l(lock_);
  return timeline_;
}
void LSEENDDiarizer::setTimeline(std::shared_ptr<DiarizerTimeline> timeline) {
  // A null pointer is ignored, which keeps timeline_ dereferenceable.
  if (!timeline) return;
  std::lock_guard l(lock_);
  timeline_ = std::move(timeline);
}
int64_t LSEENDDiarizer::framesFedToModel() const {
  std::lock_guard l(lock_);
  return framesFedToModel_;
}
bool LSEENDDiarizer::isFinalized() const {
  std::lock_guard l(lock_);
  return finalized_;
}
bool LSEENDDiarizer::isAvailable() const {
  std::lock_guard l(lock_);
  return model_ != nullptr;
}
int64_t LSEENDDiarizer::numFramesProcessed() const {
  std::lock_guard l(lock_);
  // Counts what the timeline has finalized, which is separate from the frames fed to the model.
  return timeline_->numFinalizedFrames();
}
std::optional<int> LSEENDDiarizer::targetSampleRate() const {
  std::lock_guard l(lock_);
  return targetSampleRate_;
}
std::optional<double> LSEENDDiarizer::modelFrameHz() const {
  std::lock_guard l(lock_);
  return modelFrameHz_;
}
std::optional<int> LSEENDDiarizer::numSpeakers() const {
  std::lock_guard l(lock_);
  return numSpeakers_;
}
// The reference is only sure to stay valid until initialize or setTimeline swaps the timeline.
// sharedTimeline returns an owning pointer for longer use.
DiarizerTimeline& LSEENDDiarizer::timeline() {
  std::lock_guard l(lock_);
  return *timeline_;
}

// --- streaming ---

void LSEENDDiarizer::addAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  // Comes before the session check, so an empty push is harmless even without a model.
  if (samples.empty()) return;
  if (!session_) throw LSEENDError::notInitialized();
  const double target = static_cast<double>(model_->metadata().sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == target) {
    // A change of rate ends the converted stretch: its held-back tail comes first.
    flushResamplerLocked();
    session_->enqueueAudio(samples, std::nullopt, true);
    return;
  }
  // A new source rate also ends the stretch: the old resampler's tail is queued ahead of samples
  // at the new rate.
  if (resampler_ && resampler_->sourceRate() != *sourceSampleRate) flushResamplerLocked();
  // One resampler serves successive pushes at the same rate, so conversion carries on across
  // buffer boundaries.
  if (!resampler_) resampler_ = std::make_unique<StreamResampler>(*sourceSampleRate, target);
  std::vector<float> converted;
  resampler_->push(samples, converted);
  session_->enqueueAudio(converted, std::nullopt, true);
}

void LSEENDDiarizer::flushResamplerLocked() {
  if (!resampler_) return;
  // Taking it out of the member first means the next push at a foreign rate builds a fresh one,
  // even if finishing throws.
  auto resampler = std::move(resampler_);
  std::vector<float> tail;
  resampler->finish(tail);
  if (session_) session_->enqueueAudio(tail, std::nullopt, true);
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  std::lock_guard l(lock_);
  addAudioLocked(samples, sourceSampleRate);
}

// Runs every ready chunk and passes the joined output to the timeline in one call. With
// `recordFrames` false, as for enrolment audio, the frame counter and warm-up setting are left
// alone and a failure adds nothing to the timeline.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flushLocked(bool recordFrames,
                                                                  const ProgressCallback* progress) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  const LSEENDMetadata& m = model_->metadata();
  // Samples that one chunk advances the stream: a hop of 80, subsampling of 10 and 5 frames per
  // chunk would give 4,000.
  const int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
  // Read before the loop, because emitting chunks uses them up and the progress total must stay
  // fixed.
  const int64_t total = session_->readyChunks() * samplesPerChunk;
  std::vector<float> predictions;
  int64_t chunks = 0;
  try {
    while (LSEENDInput* input = session_->emitNextChunk()) {
      if (recordFrames) {
        // Marks the frames that fall inside the model's initial delay. With 5 frames per chunk and
        // a delay of 9, the first three chunks get 5, 4 and 0.
        input->setWarmupFrames(std::max<int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
        // Advanced before predict, since the chunk has left the session even if the prediction
        // throws.
        framesFedToModel_ += m.chunkSize;
      }
      std::vector<float> probabilities = model_->predict(*input);
      predictions.insert(predictions.end(), probabilities.begin(), probabilities.end());
      ++chunks;
      // Runs with lock_ held, so other threads calling into this object wait until the callback
      // returns.
      if (progress && *progress) (*progress)(chunks * samplesPerChunk, total, chunks);
    }
  } catch (...) {
    // The chunks that ran are consumed and the model's memory has moved on
    // with them: their frames reach the timeline before the error is passed on.
    if (recordFrames && !predictions.empty()) timeline_->addPredictions(predictions, {});
    throw;
  }
  if (predictions.empty()) return std::nullopt;
  return timeline_->addPredictions(predictions, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
  std::lock_guard l(lock_);
  return flushLocked(true, nullptr);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
  std::lock_guard l(lock_);
  addAudioLocked(samples, sourceSampleRate);
  return flushLocked(true, nullptr);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
  std::lock_guard l(lock_);
  // A repeated call returns nothing and adds no more silence. Resetting the stream or attaching a
  // model opens it again.
  if (finalized_) return std::nullopt;
  if (!session_) throw LSEENDError::notInitialized();
  // Order matters: the resampler's last real samples must be queued ahead of the silence that
  // pushes them through.
  flushResamplerLocked();
  session_->drainRightContextWithSilence(true);
  auto update = flushLocked(true, nullptr);
  timeline_->finalize();
  // Set last, so a failed flush does not mark the session as finished.
  finalized_ = true;
  return update;
}

// --- whole recordings ---

DiarizerTimeline& LSEENDDiarizer::processCompleteLocked(std::optional<bool> keeping, bool finalizeOnCompletion,
                                                        const std::function<void()>& queueAudio,
                                                        const ProgressCallback& progress) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  // Speakers enrolled before any audio survive unless the caller says otherwise;
  // the model keeps what it learned of them with them, or their names would
  // land on whichever voices come first. With no speaker to keep, the
  // recording starts from a fresh model state, whatever audio came before.
  const bool keep = keeping ? *keeping : !timeline_->hasSegments();
  // The speaker list has to be read before timeline_->reset below can clear it.
  session_->reset(keep && !timeline_->speakers().empty());
  framesFedToModel_ = 0;
  finalized_ = false;
  // Dropped without flushing, so no earlier audio leaks into this recording.
  resampler_.reset();
  timeline_->reset(keep);
  // Queued only after the resets, which would otherwise discard it.
  queueAudio();
  // When not finalizing, no silence is added and any resampler tail stays in resampler_, so more
  // audio can follow.
  if (finalizeOnCompletion) {
    flushResamplerLocked();
    session_->drainRightContextWithSilence(true);
  }
  flushLocked(true, &progress);
  if (finalizeOnCompletion) {
    timeline_->finalize();
    finalized_ = true;
  }
  return *timeline_;
}

DiarizerTimeline& LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion, const ProgressCallback& progress) {
  std::lock_guard l(lock_);
  return processCompleteLocked(
      keepingEnrolledSpeakers, finalizeOnCompletion, [&] { addAudioLocked(samples, sourceSampleRate); }, progress);
}

DiarizerTimeline& LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion, const ProgressCallback& progress) {
  std::lock_guard l(lock_);
  // The file goes straight to the session, bypassing resampler_. The lambda runs after the null
  // check on session_, so the dereference holds.
  return processCompleteLocked(
      keepingEnrolledSpeakers, finalizeOnCompletion, [&] { session_->enqueueAudioFile(audioFileURL); }, progress);
}

// Leaves the timeline alone: reset clears it separately, while cleanup keeps it. The session may
// be absent here.
void LSEENDDiarizer::resetStreamLocked() {
  if (session_) session_->reset();
  framesFedToModel_ = 0;
  finalized_ = false;
  resampler_.reset();
}

void LSEENDDiarizer::reset() {
  std::lock_guard l(lock_);
  resetStreamLocked();
  timeline_->reset(false);
}

// The timeline and its configuration survive, so results stay readable. Processing throws
// notInitialized until a model is attached again.
void LSEENDDiarizer::cleanup() {
  std::lock_guard l(lock_);
  resetStreamLocked();
  model_.reset();
  session_.reset();
  modelFrameHz_.reset();
  numSpeakers_.reset();
  targetSampleRate_.reset();
}

// --- enrolment ---

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               const std::optional<std::string>& name,
                                                               bool overwritingAssignedSpeakerName) {
  std::lock_guard l(lock_);
  return enrollLocked(samples, sourceSampleRate, name, overwritingAssignedSpeakerName);
}

// Plays the sample through the live stream, sees which speaker slot responds and attaches the name
// to it. Returns null, with everything rolled back, when no segment is finalized, the slot is
// taken or the timeline declines the speaker.
std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollLocked(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              const std::optional<std::string>& name, bool overwrite) {
  if (!session_ || !model_) throw LSEENDError::notInitialized();
  auto providerSnapshot = session_->takeSnapshot();
  const DiarizerTimeline::Snapshot timelineSnapshot = timeline_->takeSnapshot();
  const int64_t framesFed = framesFedToModel_;
  // The converted stream's held-back tail is audio from before the enrolment:
  // it must not open the stream that follows a successful one. It cannot be
  // pushed out without spending the resampler, which a refused or failed
  // enrolment has to hand back untouched, so it is set aside and dropped on
  // success (the timeline it would have reached is reset then anyway).
  auto heldResampler = std::move(resampler_);
  bool restored = false;
  // Whatever happens short of success, the stream, the model's memory and the
  // timeline go back to the moment before the call.
  auto restore = [&] {
    if (restored) return;
    // Set before the work starts: the snapshot and resampler are moved from, so if a rollback
    // throws, the catch block must not run it a second time.
    restored = true;
    session_->rollback(std::move(providerSnapshot), false);
    timeline_->rollback(timelineSnapshot, false);
    framesFedToModel_ = framesFed;
    resampler_ = std::move(heldResampler);
  };
  try {
    if (timeline_->hasSegments())
      logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    // Audio queued before the call is run out first, so the second flush begins with the enrolment
    // sample.
    session_->drainRightContextWithSilence(true);
    flushLocked(true, nullptr);

    // Collected after the first flush, which may add speakers, and before the sample can. An
    // unnamed enrolment treats every existing speaker as occupying its slot; a named one counts
    // only those that already have a name.
    std::set<int64_t> occupied;
    for (const auto& [slot, speaker] : timeline_->speakers())
      if (!name || speaker->name()) occupied.insert(slot);

    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    // The enrolment frames are not counted as fed, so warm-up tracking is unaffected.
    auto update = flushLocked(false, nullptr);
    if (!update || update->finalizedSegments.empty()) {
      restore();
      return nullptr;
    }
    std::map<int64_t, float> scores;
    // Each segment weighs activity times length: 0.8 over 50 frames plus 0.5 over 20 frames scores
    // 50.
    for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments})
      for (const DiarizerSegment& s : *list)
        scores[s.speakerIndex] += s.activity * static_cast<float>(s.endFrame - s.startFrame);
    // Free slots win over occupied ones; within each group the highest score,
    // the lower slot on a tie.
    std::optional<int64_t> chosen;
    // The map is walked in ascending slot order and a strict comparison decides, which is why the
    // lower slot keeps a tie. An occupied slot 0 scoring 90 still loses to a free slot 2 scoring
    // 40. At least one finalized segment exists here, so `chosen` ends up set.
    for (const auto& [slot, score] : scores) {
      if (!chosen) {
        chosen = slot;
        continue;
      }
      const bool bestOccupied = occupied.count(*chosen) > 0, slotOccupied = occupied.count(slot) > 0;
      if ((bestOccupied && !slotOccupied) || (bestOccupied == slotOccupied && score > scores[*chosen])) chosen = slot;
    }
    // Reached with an occupied slot only when no free slot scored; an existing name is replaced
    // only on request.
    if (name && !overwrite && occupied.count(*chosen)) {
      restore();
      return nullptr;
    }
    auto speaker = timeline_->upsertSpeaker(name, *chosen);
    if (!speaker) {
      restore();
      return nullptr;
    }
    // Clears the timeline but keeps its speakers, the new one included. The session is not reset,
    // so the stream goes on from the state the sample left, with frame counting back at zero.
    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
  } catch (...) {
    // Undoes the partial enrolment before the error is passed on, so the caller can carry on with
    // the earlier stream.
    restore();
    throw;
  }
}

}  // namespace voxlet
