/*
 * Drives audio through feature extraction, a model pass per chunk and a state update, for live
 * streams, whole recordings and chunks cut by the caller. A pass reads state_ and returns
 * predictions with the chunk's embeddings; the updater then works them into state_ for the next
 * pass, so chunks must run in time order. Streaming also keeps its place in frontend_,
 * streamedFrameCount_ and undelivered_. processComplete cuts chunks with a loader of its own but
 * shares state_, so it resets first and ends any stream in progress.
 */
#include "voxlet/diarizer/nemotron3/nemotron3_diarizer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "voxlet/shared/log_numbers.h"

namespace voxlet {

namespace {
// Runs while config_ is being initialised, so a bad configuration throws before the updater, the
// state and the frontend are built from it.
const Nemotron3Config& validatedConfig(const Nemotron3Config& c) {
  c.validate();
  return c;
}
}  // namespace

// updater_ reads the silence embedding from models_, since the parameter has been moved from by
// then; models_ must stay declared before updater_.
Nemotron3Diarizer::Nemotron3Diarizer(const Nemotron3Config& config, Nemotron3Models models)
    : config_(validatedConfig(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding),
      state_(config_),
      frontend_(config_) {}

// Converts context sizes from mel frames to encoder rows, the left rounded to nearest and the
// right rounded up. With a factor of 8, a left offset of 3 gives (3 + 4) / 8 = 0 and 4 gives 1,
// while a right offset of 1 already gives (1 + 7) / 8 = 1.
std::pair<int64_t, int64_t> Nemotron3Diarizer::contexts(int64_t leftOffset, int64_t rightOffset) const {
  const int64_t sub = config_.subsamplingFactor;
  return {(leftOffset + sub / 2) / sub, (rightOffset + sub - 1) / sub};
}

Nemotron3Models::Output Nemotron3Diarizer::pass(std::span<const float> features, int64_t length) {
  return config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                            : models_.run(features, length, state_, config_);
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
  if (streamFinished_)
    throw Nemotron3Error::invalidState("audio appended after the stream was finished; reset() starts a new stream");
  frontend_.appendAudio(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
  // Taking the kept results first puts them ahead of the new ones and empties undelivered_, so
  // nothing is handed out twice.
  std::vector<Nemotron3ChunkResult> results = std::exchange(undelivered_, {});
  try {
    runChunksInto(final, results);
  } catch (...) {
    // The chunks that did run have advanced the state and the frame count:
    // their results must reach the caller, at the next call.
    undelivered_ = std::move(results);
    throw;
  }
  return results;
}

// Appends through the reference instead of returning a vector, so the finished chunks survive when
// a later pass throws.
void Nemotron3Diarizer::runChunksInto(bool final, std::vector<Nemotron3ChunkResult>& results) {
  while (auto chunk = frontend_.nextChunk(final)) {
    auto out = pass(chunk->features, chunk->length);
    const auto [lc, rc] = contexts(chunk->leftOffset, chunk->rightOffset);
    Nemotron3ChunkResult result =
        updater_.update(state_, out.chunkEmbeddings, out.chunkLength, out.predictions, out.highResPredictions, lc, rc);
    if (final) {
      // The padded tail is no audio: report only frames of real samples.
      const int64_t owed = std::max<int64_t>(0, frontend_.melFramesComputed() - streamedFrameCount_);
      // With 101 mel frames computed and 72 already counted, 29 are owed and a longer result is
      // cut to 29. Probabilities lie frame by frame, so shortening the vector drops the latest
      // frames.
      if (result.frameCount > owed) {
        result.frameCount = owed;
        result.probabilities.resize(static_cast<size_t>(owed * result.numSpeakers));
      }
    }
    streamedFrameCount_ += result.frameCount;
    results.push_back(std::move(result));
  }
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() { return runChunks(false); }

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
  if (streamFinished_) return std::exchange(undelivered_, {});
  // Set before the chunks run, so a failing pass still leaves the stream finished and the next
  // call returns the kept results.
  streamFinished_ = true;
  return runChunks(true);
}

// Works on the same state_ as the stream, so a step between streaming calls changes what their
// next pass sees.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, int64_t chunkMelLength,
                                             int64_t leftOffsetMel, int64_t rightOffsetMel) {
  auto out = pass(chunkFeatures, chunkMelLength);
  const auto [lc, rc] = contexts(leftOffsetMel, rightOffsetMel);
  return updater_.update(state_, out.chunkEmbeddings, out.chunkLength, out.predictions, out.highResPredictions, lc,
                         rc);
}

std::pair<std::vector<float>, int64_t> Nemotron3Diarizer::processComplete(
    std::span<const float> samples, const std::optional<std::vector<bool>>& speechMask) {
  reset();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  PipelineProfile profile;
  auto mel = makeNemotron3MelSpectrogram(0.97f);
  auto t = Clock::now();
  auto features = mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
  profile.melSeconds = secondsSince(t);
  const int64_t frames = features.melLength, padded = features.numFrames;
  features.mel.resize(static_cast<size_t>(std::max<int64_t>(frames, 0) * config_.melFeatures));
  Nemotron3FeatureLoader loader(config_, std::move(features.mel), frames, padded);
  const int64_t S = config_.numSpeakers, sub = config_.subsamplingFactor;
  std::vector<float> output;
  output.reserve(static_cast<size_t>(std::max<int64_t>(frames, 0) * S));
  while (true) {
    t = Clock::now();
    // startFeat() before and after next() brackets the chunk's core, without its contexts, in mel
    // frames.
    const int64_t coreStart = loader.startFeat();
    auto chunk = loader.next();
    profile.chunkSliceSeconds += secondsSince(t);
    if (!chunk) break;
    const int64_t coreEnd = loader.startFeat();
    const auto [lc, rc] = contexts(chunk->leftOffset, chunk->rightOffset);
    if (speechMask) {
      const int64_t end = std::min<int64_t>(coreEnd, static_cast<int64_t>(speechMask->size()));
      bool speech = false;
      for (int64_t i = coreStart; i < end && !speech; ++i) speech = (*speechMask)[static_cast<size_t>(i)];
      if (!speech) {
        // A skipped chunk must fill as many frames as a processed one, or all later output would
        // shift in time. state_ is left as it was.
        const int64_t valid = updater_.newFrames((chunk->length + sub - 1) / sub, lc, rc);
        output.insert(output.end(), static_cast<size_t>(valid * config_.upsampleFactor * S), 0.0f);
        profile.skippedChunks += 1;
        continue;
      }
    }
    t = Clock::now();
    auto out = pass(chunk->features, chunk->length);
    profile.inferenceSeconds += secondsSince(t);
    profile.inputPrepSeconds += out.inputPrepSeconds;
    profile.predictSeconds += out.predictSeconds;
    profile.readbackSeconds += out.readbackSeconds;
    t = Clock::now();
    auto result =
        updater_.update(state_, out.chunkEmbeddings, out.chunkLength, out.predictions, out.highResPredictions, lc, rc);
    profile.stateUpdateSeconds += secondsSince(t);
    t = Clock::now();
    output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
    profile.outputAppendSeconds += secondsSince(t);
    profile.chunkCount += 1;
  }
  // The chunks may yield more frames than the spectrogram has, so the count is capped at its frame
  // number.
  const int64_t frameCount = std::min(static_cast<int64_t>(output.size()) / S, padded);
  output.resize(static_cast<size_t>(std::max<int64_t>(frameCount, 0) * S));
  profile.totalSeconds = secondsSince(start);
  lastProfile_ = profile;
  return {std::move(output), frameCount};
}

void Nemotron3Diarizer::reset() {
  state_ = Nemotron3StreamingState(config_);
  frontend_.reset();
  streamFinished_ = false;
  streamedFrameCount_ = 0;
  undelivered_.clear();
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int64_t frameCount,
                                                          int64_t numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
  std::vector<Nemotron3Segment> out;
  if (numSpeakers < 1 || frameCount < 0) return out;
  frameCount = std::min<int64_t>(frameCount, static_cast<int64_t>(probabilities.size()) / numSpeakers);
  for (int64_t s = 0; s < numSpeakers; ++s) {
    std::optional<int64_t> open;
    // The extra turn at t == frameCount counts as inactive and closes a run that reaches the last
    // frame. With 0.5 s frames, a run over frames 3 to 5 closes at t = 6 and spans 1.5 s to 3.0 s.
    for (int64_t t = 0; t <= frameCount; ++t) {
      const bool active = t < frameCount && probabilities[static_cast<size_t>(t * numSpeakers + s)] > threshold;
      if (active && !open) {
        open = t;
      } else if (!active && open) {
        if (frameSeconds * static_cast<float>(t - *open) >= minDurationSeconds)
          out.push_back({s, frameSeconds * static_cast<float>(*open), frameSeconds * static_cast<float>(t)});
        open.reset();
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
  return out;
}

}  // namespace voxlet
