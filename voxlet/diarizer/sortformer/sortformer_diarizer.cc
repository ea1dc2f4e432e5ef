/*
 * Turns audio into per-speaker activity on a timeline, either as a live stream or as a whole
 * recording. Streamed samples are converted to the model's rate, become mel frames in a feature
 * buffer, and are cut into overlapping chunks; the model's output for a chunk updates the speaker
 * cache and fifo in the streaming state and yields confirmed and tentative predictions. Enrollment
 * sends a voice sample down the same road and leaves its trace in that state, while whole
 * recordings take their chunks from a separate feature loader. Methods ending in Locked or
 * Internal, and install, expect the caller to hold the lock. Models must be installed before
 * chunks can run.
 */
#include "voxlet/diarizer/sortformer/sortformer_diarizer.h"

#include <algorithm>
#include <map>
#include <set>

#include "voxlet/shared/audio_converter.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {
constexpr int64_t kHalfFFT = 256;  // zeros before the stream: frame i's analysis frame starts at 160·i
constexpr float kPreemphasis = 0.97f;

std::string namePart(const std::optional<std::string>& name) {
  return name ? "named '" + *name + "'" : "(no name)";
}
}  // namespace

// The timeline's speaker count is overwritten with the model's, whatever the caller's timeline
// config says, because predictions are laid out with numSpeakers values per frame and both sides
// must agree on that.
SortformerDiarizer::SortformerDiarizer(const SortformerConfig& config, const DiarizerTimelineConfig& timelineConfig)
    : config_(config),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config),
      melSpectrogram_(makeSortformerMelSpectrogram()) {
  state_ = SortformerStreamingState(config_);
  DiarizerTimelineConfig tc = timelineConfig;
  tc.numSpeakers = config_.numSpeakers;
  timeline_ = std::make_unique<DiarizerTimeline>(tc);
  std::lock_guard l(lock_);
  resetMelStreamLocked();
}

// --- installation ---

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
  auto embedded = models.embeddedConfig();
  // A model without embedded sizes gives nothing to compare, so it passes silently. A mismatch is
  // logged and does not stop the caller, which goes on to install the models.
  if (!embedded) return;
  const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                              config_.fifoLen, config_.spkcacheLen};
  if (*embedded == ours) return;
  auto sizes = [](const SortformerModels::EmbeddedConfig& c) {
    return "(chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
           ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
           ", spkcacheLen=" + std::to_string(c.spkcacheLen) + ")";
  };
  logger_.error(
      "Sortformer config mismatch \u2014 diarizer config does not match the loaded model. This produces incorrect "
      "and much slower diarization (issue #726). diarizer" +
      sizes(ours) + " vs model" + sizes(*embedded) +
      ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// Call with the lock held. New models start from an empty cache and fifo, a new mel stream and a
// timeline without the earlier speakers, so nothing computed by the previous models carries over.
void SortformerDiarizer::install(const SortformerModels& models) {
  models_ = models;
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
}

void SortformerDiarizer::initialize(const SortformerModels& models) {
  validateConfigMatch(models);
  std::lock_guard l(lock_);
  install(models);
  logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<ml::MLComputeUnits> computeUnits) {
  logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
  // Loading happens before the lock is taken, so other callers can keep using the current models
  // meanwhile; the swap itself is the short locked section below.
  SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
  validateConfigMatch(models);
  {
    std::lock_guard l(lock_);
    install(models);
  }
  logger_.info("Sortformer initialized in " + formatNumber("%.2f", models.compilationDuration) + "s");
}

// --- readers ---

SortformerStreamingState SortformerDiarizer::state() const {
  std::lock_guard l(lock_);
  // Returns by value, so the caller holds a snapshot that later chunks do not change.
  return state_;
}

int64_t SortformerDiarizer::bufferedMelFrames() const {
  std::lock_guard l(lock_);
  // The buffer is flat, melFeatures values per frame. The count includes left-context frames that
  // were already part of an earlier chunk.
  return static_cast<int64_t>(featureBuffer_.size()) / config_.melFeatures;
}

bool SortformerDiarizer::isAvailable() const {
  std::lock_guard l(lock_);
  return models_.has_value();
}

int64_t SortformerDiarizer::numFramesProcessed() const {
  std::lock_guard l(lock_);
  return numFramesProcessed_;
}

// --- sample rates ---

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
  const double target = static_cast<double>(config_.sampleRate);
  // No source rate means the samples are already at the model's rate. This one-shot conversion
  // suits complete recordings; a stream goes through normalizeStreamLocked, which keeps converter
  // state between calls.
  if (!sourceSampleRate || *sourceSampleRate == target) return {samples.begin(), samples.end()};
  if (samples.empty()) return {};
  return AudioConverter::withSampleRate(target).resampleWithAVAudio(samples, *sourceSampleRate, target);
}

// Converts one piece of a stream into out, which the caller then appends. The resampler lives
// across calls because it holds back samples until more arrive, so out may be shorter than the
// input suggests.
void SortformerDiarizer::normalizeStreamLocked(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                               std::vector<float>& out) {
  out.clear();
  const double target = static_cast<double>(config_.sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == target) {
    // A change of rate ends the converted stretch: its held-back tail comes first.
    if (resampler_) flushResamplerLocked();
    out.assign(samples.begin(), samples.end());
    return;
  }
  // A flush appends straight to the audio buffer, before the caller appends out, so the old
  // stretch's tail lands ahead of the new samples. The matching rate keeps its resampler, and a
  // new one is made after a flush.
  if (resampler_ && resampler_->sourceRate() != *sourceSampleRate) flushResamplerLocked();
  if (!resampler_) resampler_ = std::make_unique<StreamResampler>(*sourceSampleRate, target);
  resampler_->push(samples, out);
}

void SortformerDiarizer::flushResamplerLocked() {
  if (!resampler_) return;
  std::vector<float> tail;
  // Taking the resampler out of the member first means the stretch is over even if finish throws,
  // and the next push at a foreign rate builds a new one.
  auto resampler = std::move(resampler_);
  resampler->finish(tail);
  appendAudioLocked(tail);
}

// --- the mel stream ---

void SortformerDiarizer::resetMelStreamLocked() {
  // Starts a new mel stream at frame 0. A resampler's held-back tail is discarded here, not
  // flushed, since it belongs to the old stream. The speaker cache, fifo and timeline are left
  // alone.
  featureBuffer_.clear();
  startFeat_ = 0;
  melFramesEmitted_ = 0;
  realSamplesReceived_ = 0;
  lastAudioSample_ = 0;
  melInputExhausted_ = false;
  warnedDroppedAudio_ = false;
  audioBuffer_.clear();
  // These zeros are not counted in realSamplesReceived_, which must hold stream samples alone for
  // the frame formulas to work.
  audioBuffer_.assign(kHalfFFT, 0.0f);
  resampler_.reset();
}

// Leaves state_ as it is; callers that want an empty speaker cache and fifo replace it themselves.
// That split lets processCompleteInternal keep enrolled voices while restarting the stream.
void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
  resetMelStreamLocked();
  diarizerChunkIndex_ = 0;
  numFramesProcessed_ = 0;
  finalized_ = false;
  timeline_->reset(keepingSpeakers);
  // Room for one chunk and the core of the next: with chunkLen 6, (112 + 48) × 128 = 20480 values.
  featureBuffer_.reserve(static_cast<size_t>((config_.chunkMelFrames() + config_.coreFrames()) * config_.melFeatures));
}

bool SortformerDiarizer::appendAudioLocked(std::span<const float> samples) {
  if (melInputExhausted_) {
    // The flag limits the warning to one per stream, however often audio keeps arriving;
    // resetMelStreamLocked clears it.
    if (!warnedDroppedAudio_) {
      warnedDroppedAudio_ = true;
      logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return false;
  }
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  realSamplesReceived_ += static_cast<int64_t>(samples.size());
  emitAvailableMelFramesLocked();
  return true;
}

void SortformerDiarizer::appendStreamAudioLocked(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate) {
  if (melInputExhausted_) {
    // The empty append exists for its one-time warning. Returning before conversion also keeps a
    // late call from creating a resampler for a closed stream.
    appendAudioLocked({});
    return;
  }
  normalizeStreamLocked(samples, sourceSampleRate, scratch_);
  appendAudioLocked(scratch_);
}

void SortformerDiarizer::emitAvailableMelFramesLocked() {
  if (melInputExhausted_) return;
  const int64_t half = config_.melWindow / 2;
  // Needed because integer division rounds toward zero: with 199 samples and a half window of 200,
  // -1 / 160 + 1 would announce a frame too early.
  if (realSamplesReceived_ < half) return;
  // Counts frames whose window is fully covered by real samples. With window 400 and stride 160,
  // 16680 samples give 16480 / 160 + 1 = 104 frames, and 16679 give 103. Subtracting the frames
  // already emitted leaves the new ones.
  const int64_t available = (realSamplesReceived_ - half) / config_.melStride + 1;
  const int64_t k = available - melFramesEmitted_;
  if (k >= 1) emitMelFramesLocked(k);
}

// Computes the next k frames and drops the audio they have moved past. The callers work out k;
// melFramesEmitted_ must grow by exactly that amount or later counts would repeat or skip frames.
void SortformerDiarizer::emitMelFramesLocked(int64_t k) {
  auto result = melSpectrogram_->computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                       AudioMelSpectrogram::PaddingMode::prePadded,
                                                       static_cast<int>(k));
  const size_t values = static_cast<size_t>(k * config_.melFeatures);
  featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(),
                        result.mel.begin() + static_cast<std::ptrdiff_t>(std::min(values, result.mel.size())));
  // If the spectrogram returns fewer values than k frames need, zeros fill the gap, so the feature
  // buffer stays in step with melFramesEmitted_.
  if (result.mel.size() < values) featureBuffer_.resize(featureBuffer_.size() + values - result.mel.size(), 0.0f);
  // The stride is dropped, not the whole window, because the next frame overlaps this one. For k =
  // 104 that is 16640 samples, after which the buffer begins where the next frame's analysis
  // begins.
  const size_t consumed = std::min(audioBuffer_.size(), static_cast<size_t>(k * config_.melStride));
  // Must be read before the erase: this is the sample just ahead of the remaining buffer, which
  // the next spectrogram call receives as its predecessor.
  if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
  audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
  melFramesEmitted_ += k;
  boundFeatureBufferLocked();
}

void SortformerDiarizer::boundFeatureBufferLocked() {
  // Without models no chunk ever consumes the frames, and installing models
  // starts a new stream; keep only what one chunk could use.
  if (models_) return;
  const int64_t cap = config_.chunkMelFrames() + config_.coreFrames();
  const int64_t frames = static_cast<int64_t>(featureBuffer_.size()) / config_.melFeatures;
  const int64_t excess = frames - cap;
  if (excess < 1) return;
  featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + excess * config_.melFeatures);
  // The chunk position is an index into the buffer, so it moves back with the removed frames and
  // stops at 0.
  startFeat_ = std::max<int64_t>(0, startFeat_ - excess);
}

// Closes the stream: pads the end and emits the frames that were still waiting for samples to
// their right. From here on appendAudioLocked refuses audio until the mel stream is reset.
void SortformerDiarizer::padAndEmitRemainingMelLocked() {
  if (melInputExhausted_) return;
  melInputExhausted_ = true;
  // With no audio the formula below would still give 112 / 160 + 1 = 1 frame, made of nothing but
  // padding.
  if (realSamplesReceived_ < 1) return;
  // The padded end lets more frames count than emitAvailableMelFramesLocked allows. With window
  // 400 and stride 160, 16368 samples give 16480 / 160 + 1 = 104 frames, of which 102 were emitted
  // earlier, so k is 2.
  const int64_t total = (realSamplesReceived_ + 512 - config_.melWindow) / config_.melStride + 1;
  const int64_t k = total - melFramesEmitted_;
  if (k < 1) return;
  // Each pad sample is 0.97 × the one before, so the pre-emphasised tail is exactly zero.
  float previous = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
  for (int i = 0; i < kHalfFFT; ++i) {
    previous = previous * kPreemphasis;
    audioBuffer_.push_back(previous);
  }
  emitMelFramesLocked(k);
}

// --- chunks ---

std::optional<std::vector<float>> SortformerDiarizer::getNextChunkFeaturesLocked(int64_t& chunkLength) {
  // Cuts the next chunk as left context + core + right context, or returns nothing and leaves the
  // position and chunkLength untouched. With sizes 1, 6 and 7 the first chunk needs 104 buffered
  // frames and has no left part; later ones are 8 + 48 + 56 = 112 frames long.
  const int64_t M = config_.melFeatures;
  const int64_t core = config_.coreFrames();
  const int64_t L = config_.subsamplingFactor * config_.chunkLeftContext;
  const int64_t R = config_.subsamplingFactor * config_.chunkRightContext;
  const int64_t F = static_cast<int64_t>(featureBuffer_.size()) / M;
  const int64_t end = std::min(F, startFeat_ + core);
  if (startFeat_ >= end) return std::nullopt;
  // The right context must be there in full. When fewer frames than a whole core remain, end
  // equals F, so any positive R makes this test fail as well.
  if (F < end + R) return std::nullopt;
  const int64_t left = std::min(startFeat_, L);
  const int64_t first = startFeat_ - left;
  std::vector<float> chunk(featureBuffer_.begin() + first * M, featureBuffer_.begin() + (end + R) * M);
  chunkLength = end + R - first;
  startFeat_ = end;
  // Keeps L frames before the new position as the next chunk's left context. After the first
  // chunk: end 48, drop 40, position 8; after the second: end 56, drop 48, position 8 again.
  const int64_t drop = end - L;
  if (drop >= 1) {
    featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * M);
    startFeat_ -= drop;
  }
  return chunk;
}

// Runs as many chunks as the buffer can supply and merges them into one result. It returns nothing
// when no frame was confirmed, so callers that loop on it stop on the next call, once the buffer
// is drained. It does not advance numFramesProcessed_; callers must do so after each result,
// because it is the next result's start frame.
std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked() {
  if (!models_) throw SortformerError::notInitialized();
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
  std::vector<float> finalized, tentative;
  int64_t finalizedCount = 0;
  int64_t chunkLength = 0;
  while (auto chunk = getNextChunkFeaturesLocked(chunkLength)) {
    auto out = models_->runMainModel(*chunk, chunkLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                     state_.fifoLength, config_);
    // Keeps the embeddings of the valid frames, D values each, and guards against both a negative
    // length and a buffer shorter than announced.
    const size_t keep = std::min(out.chunkEmbeddings.size(), static_cast<size_t>(std::max<int64_t>(0, D * out.chunkLength)));
    std::span<const float> embs(out.chunkEmbeddings.data(), keep);
    // The first chunk starts at frame 0 and so carries no left context, matching what
    // getNextChunkFeaturesLocked cut.
    const int64_t lc = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
    auto result = stateUpdater_.streamingUpdate(state_, embs, out.predictions, lc, config_.chunkRightContext);
    finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
    finalizedCount += static_cast<int64_t>(result.confirmed.size()) / S;
    // Tentative frames are replaced rather than collected: the following chunk covers that stretch
    // again, so just the last chunk's are still open.
    tentative = std::move(result.tentative);
    diarizerChunkIndex_ += 1;
  }
  if (finalized.empty()) return std::nullopt;
  // Counted before the vector is moved into the result.
  const int64_t tentativeCount = static_cast<int64_t>(tentative.size()) / S;
  return DiarizerChunkResult(numFramesProcessed_, std::move(finalized), finalizedCount, std::move(tentative),
                             tentativeCount);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
  auto result = makeStreamingChunkLocked();
  if (!result) return std::nullopt;
  // Tentative frames are not counted, since a later chunk will deliver them anew.
  numFramesProcessed_ += result->finalizedFrameCount;
  return timeline_->addChunk(*result);
}

// --- the streaming road ---

void SortformerDiarizer::addAudio(std::span<const float> samples) {
  std::lock_guard l(lock_);
  // Adding audio buffers it and computes mel frames but runs no chunk, so it works before models
  // are installed. The model runs in process.
  appendStreamAudioLocked(samples, std::nullopt);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  std::lock_guard l(lock_);
  appendStreamAudioLocked(samples, sourceSampleRate);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
  std::lock_guard l(lock_);
  return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
  std::lock_guard l(lock_);
  // A closed stream gets the one-time warning and no result, rather than another run over leftover
  // frames.
  if (melInputExhausted_) {
    appendAudioLocked({});
    return std::nullopt;
  }
  appendStreamAudioLocked(samples, sourceSampleRate);
  return processLocked();
}

// Ends the stream and turns what is still tentative into final predictions. A second call returns
// nothing until a reset, new models, an enrollment or a whole recording starts a new stream.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
  std::lock_guard l(lock_);
  if (!models_) throw SortformerError::notInitialized();
  if (finalized_) return std::nullopt;
  // The order matters: the resampler's tail has to be appended before padding closes the stream,
  // or appendAudioLocked would refuse it.
  flushResamplerLocked();
  padAndEmitRemainingMelLocked();
  const int64_t S = config_.numSpeakers;
  std::vector<float> all, lastTentative;
  bool ran = false;
  while (auto result = makeStreamingChunkLocked()) {
    all.insert(all.end(), result->finalizedPredictions.begin(), result->finalizedPredictions.end());
    numFramesProcessed_ += result->finalizedFrameCount;
    lastTentative = std::move(result->tentativePredictions);
    ran = true;
  }
  // If the closing frames completed no further chunk, the open predictions are those already on
  // the timeline from the last process call.
  if (!ran) lastTentative = timeline_->tentativePredictions();
  all.insert(all.end(), lastTentative.begin(), lastTentative.end());
  numFramesProcessed_ += static_cast<int64_t>(lastTentative.size()) / S;
  std::optional<DiarizerTimelineUpdate> update;
  // Everything goes in as final, with an empty tentative part. If the last run gave 6 confirmed
  // and 7 tentative frames, the timeline receives 13 final ones.
  if (!all.empty()) update = timeline_->addPredictions(all, {});
  timeline_->finalize();
  finalized_ = true;
  return update;
}

void SortformerDiarizer::reset() {
  std::lock_guard l(lock_);
  // The models stay installed, so processing can start again at once. Speakers, including enrolled
  // ones, go with the cache, fifo and timeline.
  state_ = SortformerStreamingState(config_);
  resetBuffersLocked(false);
  logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
  std::lock_guard l(lock_);
  // After this, calls that run chunks throw notInitialized until models are installed again;
  // install also rebuilds the state released here.
  models_.reset();
  state_.cleanup();
  resetBuffersLocked(false);
  logger_.info("Sortformer resources cleaned up");
}

// --- enrollment ---

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   const std::optional<std::string>& name,
                                                                   bool overwritingAssignedSpeakerName) {
  // Checked before models are looked at, so empty audio gives a null result even on an
  // uninitialized diarizer.
  if (samples.empty()) {
    logger_.warning("Failed to enroll speaker " + namePart(name) + " because no speech detected");
    return nullptr;
  }
  std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard l(lock_);
  return enrollSpeakerInternal(normalized, name, overwritingAssignedSpeakerName);
}

// Runs the sample as a short stream of its own, finds the slot that was active longest and names
// it. The cache and fifo in state_ are not reset, before or after, and that is how the voice is
// remembered by later audio. The timeline and the frame counters do start over.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeakerInternal(std::span<const float> samples,
                                                                           const std::optional<std::string>& name,
                                                                           bool overwrite) {
  if (!models_) throw SortformerError::notInitialized();
  if (timeline_->hasSegments())
    logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
  timeline_->reset(true);
  // Remembers which slots existed beforehand, so that speakers the timeline adds while the sample
  // runs can be removed again afterwards.
  std::set<int64_t> known;
  for (const auto& [index, speaker] : timeline_->speakers()) known.insert(index);

  // Whatever happens, the stream starts over at frame 0 and can be finalized again.
  auto endEnrollment = [this] {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
  };
  auto keepKnown = [&known](const DiarizerSpeaker& s) { return known.count(s.index()) > 0; };

  resetMelStreamLocked();
  diarizerChunkIndex_ = 0;
  // The sample goes in directly, without appendAudioLocked, so the sample count has to be set by
  // hand. Padding then emits its frames in a single step.
  realSamplesReceived_ = static_cast<int64_t>(samples.size());
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  padAndEmitRemainingMelLocked();

  std::map<int64_t, int64_t> tally;
  std::optional<DiarizerTimelineUpdate> last;
  try {
    while (auto result = makeStreamingChunkLocked()) {
      numFramesProcessed_ += result->finalizedFrameCount;
      last = timeline_->addChunk(*result);
      // Sums active frames per slot. Final segments are added here; tentative ones come after the
      // loop, from the last update alone, so open frames are not counted twice.
      for (const auto& segment : last->finalizedSegments)
        tally[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
  } catch (...) {
    endEnrollment();
    throw;
  }

  std::shared_ptr<DiarizerSpeaker> enrolled;
  if (!last) {
    // One chunk's core plus its right context: 0.08 s × (6 + 7) = 1.04 s for chunkLen 6, and 0.08
    // s × (340 + 40) = 30.4 s for the high-context presets.
    const float minimum = config_.frameDurationSeconds() * static_cast<float>(config_.chunkLen + config_.chunkRightContext);
    logger_.warning("Failed to enroll speaker " + namePart(name) + ": not enough audio was provided. " +
                    "Please provide at least " + formatNumber("%.2f", minimum) + " seconds of speech.");
    endEnrollment();
    return nullptr;
  }
  for (const auto& segment : last->tentativeSegments) tally[segment.speakerIndex] += segment.endFrame - segment.startFrame;
  // Ties go to the lowest slot.
  int64_t chosen = -1, best = 0;
  // The map runs in ascending slot order and the comparison is strict, so with 10 frames each for
  // slots 0 and 2, slot 0 stays chosen.
  for (const auto& [index, frames] : tally)
    if (chosen < 0 || frames > best) chosen = index, best = frames;

  if (tally.empty() || best <= 0) {
    logger_.warning("Failed to enroll speaker " + namePart(name) + " because no speech detected");
  } else {
    auto speakers = timeline_->speakers();
    auto existing = speakers.find(chosen);
    std::optional<std::string> existingName = existing != speakers.end() ? existing->second->name() : std::nullopt;
    // A slot that exists without a name is no conflict and is simply filled.
    if (existingName) {
      if (!overwrite) {
        logger_.warning("Failed to enroll speaker " + namePart(name) + ": diarizer matched existing speaker '" +
                        *existingName + "' " + "at index " + std::to_string(chosen) +
                        " and overwritingAssignedSpeakerName=false");
        // Clears the sample's own segments and the slots it brought in, while speakers known
        // before the call stay.
        timeline_->resetKeepingSpeakersWhere(keepKnown);
        endEnrollment();
        return nullptr;
      }
      logger_.warning("Newly-enrolled speaker " + namePart(name) + " will overwrite the old one named " +
                      *existingName + " at index " + std::to_string(chosen));
    }
    enrolled = timeline_->upsertSpeaker(name, chosen);
    // Has to happen before the reset below: keepKnown looks at this set by reference, and without
    // the new index the speaker just enrolled would be dropped.
    if (enrolled) known.insert(chosen);
  }
  timeline_->resetKeepingSpeakersWhere(keepKnown);
  const float seconds = static_cast<float>(samples.size()) / static_cast<float>(config_.sampleRate);
  logger_.info("Enrolled speaker " + namePart(name) + " with " + std::to_string(samples.size()) + " samples " + "(" +
               formatNumber("%.1f", seconds) + "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
               ", fifo=" + std::to_string(state_.fifoLength));
  endEnrollment();
  return enrolled;
}

// --- whole recordings ---

DiarizerTimeline& SortformerDiarizer::processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) {
  // Conversion runs before the lock is taken. The returned reference is to the diarizer's own
  // timeline, which later calls go on changing, and the lock is no longer held once the caller has
  // it.
  std::vector<float> normalized = normalizeSamples(samples, sourceSampleRate);
  std::lock_guard l(lock_);
  return processCompleteInternal(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

DiarizerTimeline& SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const ProgressCallback& progressCallback) {
  const std::vector<float> samples =
      AudioConverter::withSampleRate(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFileURL, logger_);
  std::lock_guard l(lock_);
  return processCompleteInternal(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

DiarizerTimeline& SortformerDiarizer::processCompleteInternal(std::span<const float> samples,
                                                              std::optional<bool> keeping, bool finalizeOnCompletion,
                                                              const ProgressCallback& progress) {
  if (!models_) throw SortformerError::notInitialized();
  // Must be read before resetBuffersLocked clears both counters. By default speakers are kept if
  // no streamed audio or chunk came since the last reset; enrollment leaves both at 0, so enrolled
  // voices carry into the recording.
  const bool keep = keeping ? *keeping : (realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
  if (!keep) state_ = SortformerStreamingState(config_);
  resetBuffersLocked(keep);

  // The whole recording is handed to the loader, so the streaming audio and feature buffers stay
  // empty on this path.
  SortformerFeatureLoader loader(config_, samples);
  const int64_t S = config_.numSpeakers, D = config_.preEncoderDims, w = config_.subsamplingFactor;
  const int64_t total = static_cast<int64_t>(samples.size());
  std::vector<float> finalized, tentative;
  finalized.reserve(static_cast<size_t>(loader.numChunks() * config_.chunkLen * S));
  while (auto chunk = loader.next()) {
    auto out = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache, state_.spkcacheLength,
                                     state_.fifo, state_.fifoLength, config_);
    const size_t keepValues =
        std::min(out.chunkEmbeddings.size(), static_cast<size_t>(std::max<int64_t>(0, D * out.chunkLength)));
    // Offsets come in mel frames and the updater takes model frames. Left rounds to nearest, (8 +
    // 4) / 8 = 1 and (0 + 4) / 8 = 0; right rounds up, (56 + 7) / 8 = 7.
    auto result = stateUpdater_.streamingUpdate(state_, std::span<const float>(out.chunkEmbeddings.data(), keepValues),
                                                out.predictions, (chunk->leftOffset + w / 2) / w,
                                                (chunk->rightOffset + w - 1) / w);
    finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
    tentative = std::move(result.tentative);
    diarizerChunkIndex_ += 1;
    // Reports samples covered by finished cores, capped at the total: with chunkLen 6 a chunk adds
    // 48 × 160 = 7680. The callback runs while the lock is held, so a slow one delays other
    // callers.
    if (progress)
      progress(std::min(total, diarizerChunkIndex_ * config_.coreFrames() * config_.melStride), total,
               diarizerChunkIndex_);
  }
  // Unlike the streaming count, this includes the tentative frames, because no further chunk will
  // replace them.
  numFramesProcessed_ = static_cast<int64_t>(finalized.size() + tentative.size()) / S;
  if (config_.debugMode) {
    std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%zu, totalFrames=%lld\n",
                static_cast<long long>(diarizerChunkIndex_), finalized.size() + tentative.size(),
                static_cast<long long>(numFramesProcessed_));
    std::fflush(stdout);
  }
  timeline_->rebuild(finalized, tentative, keep, finalizeOnCompletion);
  return *timeline_;
}

}  // namespace voxlet
