/*
 * Cuts audio into chunks, runs segmentation and embedding on each, and turns the local speaker
 * slots into lasting speaker ids. The constructor checks the chunk settings, on which the chunk
 * loop relies to advance, and initialize() must supply models before audio is processed. Each
 * chunk goes through a shared zero-padded buffer: segmentation gives slot activity per frame,
 * overlap-free masks select what the embedding model hears, and the speaker manager assigns ids.
 * That database is changed as chunks pass, so later chunks and calls recognise earlier voices.
 */
#include "voxlet/diarizer/core/diarizer_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "voxlet/diarizer/core/chunk_speaker_segments.h"
#include "voxlet/diarizer/diarizer_error.h"
#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {

// Clean frames (at most one slot active) are the only ones an embedding may
// hear: a frame whose slot values sum to 2 or more is overlapped speech.
constexpr float kOverlapSum = 2.0f;

// Halves round away from zero: 0.5 becomes 1, 9.4 becomes 9, 9.5 becomes 10 and -0.4 becomes 0.
// Validation and the chunk loop both use it, so they agree on the lengths.
int64_t wholeSeconds(float seconds) { return static_cast<int64_t>(std::round(seconds)); }

void validateChunking(const DiarizerConfig& config) {
  const float duration = config.chunkDuration, overlap = config.chunkOverlap;
  // The finite test comes first because converting NaN or infinity to an integer is undefined.
  if (!std::isfinite(duration) || wholeSeconds(duration) < 1 ||
      wholeSeconds(duration) > DiarizerManager::kMaxChunkSeconds) {
    throw DiarizerError::processingFailed("chunkDuration " + shortestFloatDecimal(duration) +
                                          " must round to between 1 and " +
                                          std::to_string(DiarizerManager::kMaxChunkSeconds) + " seconds");
  }
  // The rounded values are compared, since those set the step. With 10 s chunks an overlap of 9.4
  // passes as 9, while 9.5 rounds to 10 and would leave a step of zero.
  if (!std::isfinite(overlap) || wholeSeconds(overlap) < 0 || wholeSeconds(overlap) >= wholeSeconds(duration)) {
    throw DiarizerError::processingFailed("chunkOverlap " + shortestFloatDecimal(overlap) +
                                          " must round to at least 0 and less than chunkDuration " +
                                          shortestFloatDecimal(duration) + " seconds");
  }
}

}  // namespace

// Adds up the values per slot, so activity of 0 or 1 yields a count of active frames. The result
// grows to the widest frame; an empty activity gives an empty vector.
std::vector<float> calculateSpeakerActivities(const SegmentationActivity& activity) {
  std::vector<float> sums;
  if (activity.empty()) return sums;
  for (const auto& frame : activity.front()) {
    if (sums.size() < frame.size()) sums.resize(frame.size(), 0.0f);
    for (size_t s = 0; s < frame.size(); ++s) sums[s] += frame[s];
  }
  return sums;
}

DiarizerManager::DiarizerManager(const DiarizerConfig& config)
    : logger_("Diarizer"),
      config_(config),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {
  validateChunking(config);
}

void DiarizerManager::initialize(DiarizerModels models) {
  logger_.info("Initializing diarization system");
  // Must precede the move below, which empties the model set it reads from.
  embeddingExtractor_.emplace(models.embeddingModel);
  logger_.info("EmbeddingExtractor initialized with embedding model");
  models_ = std::move(models);
}

void DiarizerManager::cleanup() {
  models_.reset();
  logger_.info("Diarization resources cleaned up");
}

ml::MLModelPtr DiarizerManager::segmentationModel() const {
  return models_ ? models_->segmentationModel : nullptr;
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
  return audioValidation_.validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
  return audioValidation_.validateEmbedding(embedding);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) const {
  // Both are tested because cleanup() drops the models but keeps the extractor, and the frame
  // count below comes from the models.
  if (!embeddingExtractor_ || !models_) throw DiarizerError(DiarizerError::Kind::notInitialized);
  const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
  auto it = outputs.find("segments");
  if (it == outputs.end() || !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.size() < 2) {
    throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
  }
  // The second dimension is the frame count: a shape of {1, 589, 7} gives 589.
  const int64_t frames = it->second.multiArrayConstraint->shape[1];
  // An all-ones mask treats the whole stretch as one speaker. The clamp keeps a negative dimension
  // from becoming an enormous size.
  const std::vector<std::vector<float>> masks{std::vector<float>(static_cast<size_t>(std::max<int64_t>(frames, 0)), 1.0f)};
  auto embeddings = embeddingExtractor_->getEmbeddings(samples, masks, 10.0f);
  if (embeddings.empty()) throw DiarizerError(DiarizerError::Kind::embeddingExtractionFailed);
  return embeddings.front();
}

// Ids are assigned chunk by chunk, so if a later chunk throws, the segments are lost but speakers
// already added stay in the database.
DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int64_t sampleRate,
                                                              double atTime, const ProgressHandler& progress) {
  if (!models_) throw DiarizerError(DiarizerError::Kind::notInitialized);
  int64_t chunkSize = 0, overlapSize = 0;
  // The products are checked for overflow, as a wrapped chunk size would corrupt the step and the
  // buffer length.
  if (sampleRate < 1 ||
      __builtin_mul_overflow(sampleRate, wholeSeconds(config_.chunkDuration), &chunkSize) ||
      __builtin_mul_overflow(sampleRate, wholeSeconds(config_.chunkOverlap), &overlapSize)) {
    throw DiarizerError::processingFailed("Sample rate " + std::to_string(sampleRate) + " cannot be chunked");
  }
  // Positive, because validation made the rounded overlap smaller than the rounded duration and
  // the rate is at least 1. At 16000 Hz, 10 s chunks with 9.4 s overlap step by 160000 - 144000 =
  // 16000 samples.
  const int64_t step = chunkSize - overlapSize;
  const auto total = static_cast<int64_t>(samples.size());

  std::vector<float> chunkBuffer(static_cast<size_t>(std::max<int64_t>(chunkSize, 1)), 0.0f);
  std::vector<TimedSpeakerSegment> segments;
  double segmentation = 0, embedding = 0, clustering = 0;
  // The loop runs until a start passes the end, so with overlap the last chunks may be short.
  // Empty input skips it, and with it the division by total.
  for (int64_t s = 0; s < total; s += step) {
    const int64_t end = std::min(s + chunkSize, total);
    const double start = atTime + static_cast<double>(s) / static_cast<double>(sampleRate);
    auto chunk = processChunkWithSpeakerTracking(samples.subspan(static_cast<size_t>(s), static_cast<size_t>(end - s)),
                                                 start, *models_, chunkSize, chunkBuffer);
    segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()),
                    std::make_move_iterator(chunk.segments.end()));
    // Counts in steps, capped at the total: 400000 samples in steps of 160000 report 0.4, 0.8 and
    // 1.0.
    if (progress) progress(static_cast<double>(std::min(s + step, total)) / static_cast<double>(total));
    segmentation += chunk.segmentationSeconds;
    embedding += chunk.embeddingSeconds;
    clustering += chunk.clusteringSeconds;
  }
  if (progress) progress(1.0);
  const auto postStart = std::chrono::steady_clock::now();
  const double postProcessing = secondsSince(postStart);

  DiarizationResult result;
  result.segments = std::move(segments);
  if (config_.debugMode) {
    std::map<std::string, std::vector<float>> database;
    // Copies the whole database, including seeded speakers who were not heard in this call.
    for (const auto& speaker : speakerManager_.speakerRecords()) database[speaker.id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models_->compilationDuration, 0, segmentation, embedding, clustering, postProcessing);
  }
  return result;
}

// Handles one chunk in three timed stages: segmentation, masked embedding, then speaker
// assignment. Slots are local to the chunk; speakerIds maps them to database ids, and a slot left
// with an empty id has no assigned speaker.
DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkStartSeconds,
                                                                              const DiarizerModels& models,
                                                                              int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
  ChunkResult result;
  const auto t0 = std::chrono::steady_clock::now();
  if (static_cast<int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer.assign(static_cast<size_t>(chunkSize), 0.0f);
  // Clears the samples of the previous chunk; otherwise a short last chunk would be followed by
  // old audio instead of silence.
  std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
  std::copy_n(chunk.begin(), std::min<size_t>(chunk.size(), chunkBuffer.size()), chunkBuffer.begin());
  const std::span<const float> buffer(chunkBuffer);

  const auto activity = segmentationProcessor_.getSegments(buffer, *models.segmentationModel, kWindowSamples);
  result.segmentationSeconds = secondsSince(t0);

  const auto t1 = std::chrono::steady_clock::now();
  // Checked apart from the models, since setEmbeddingExtractor() can remove the extractor while
  // they are loaded.
  if (!embeddingExtractor_) throw DiarizerError(DiarizerError::Kind::notInitialized);
  const auto& frames = activity.front();
  const size_t slots = frames.empty() ? 0 : frames.front().size();
  // Turns frame-by-slot activity into one row of frames per slot. Frames skipped below stay zero
  // in all rows.
  std::vector<std::vector<float>> masks(slots, std::vector<float>(frames.size(), 0.0f));
  for (size_t j = 0; j < frames.size(); ++j) {
    float sum = 0;
    for (float v : frames[j]) sum += v;
    // Written as a negation so that a NaN sum is dropped too.
    if (!(sum < kOverlapSum)) continue;
    for (size_t s = 0; s < slots && s < frames[j].size(); ++s) masks[s][j] = frames[j][s];
  }
  const auto embeddings = embeddingExtractor_->getEmbeddings(buffer, masks, config_.minActiveFramesCount);
  result.embeddingSeconds = secondsSince(t1);

  const auto t2 = std::chrono::steady_clock::now();
  // Counts overlapped frames as well, unlike the masks. It has at least as many entries as there
  // are slots, since slots is the width of the first frame.
  const auto activities = calculateSpeakerActivities(activity);
  std::vector<std::string> speakerIds(slots);
  for (size_t s = 0; s < slots; ++s) {
    // Strictly more is required: with the default of 10, a slot with exactly 10 active frames gets
    // no id.
    if (!(activities[s] > config_.minActiveFramesCount)) continue;
    if (s >= embeddings.size() || !validateEmbedding(embeddings[s])) continue;
    // Converts frames to seconds: 60 frames make 1.0125 s, enough under the default 1 s minimum to
    // found a new speaker, while 50 make 0.84375 s.
    const float speech = activities[s] * static_cast<float>(kSegmentationFrameSeconds);
    // Changes the shared database, slot by slot, so a speaker added here can already be matched by
    // the next slot or chunk. Without a match or a new speaker the id stays empty.
    if (auto speaker = speakerManager_.assignSpeaker(embeddings[s], speech)) speakerIds[s] = speaker->id;
  }
  result.clusteringSeconds = secondsSince(t2);

  result.segments = createTimedSegments(activity, chunkStartSeconds, embeddings, speakerIds, activities, config_);
  return result;
}

}  // namespace voxlet
