// Nemotron3Diarizer: the streaming end-to-end diarizer for up to eight
// speakers over one Nemotron 3 model set. Every chunk goes through one model
// pass and one update of the speaker cache and FIFO; the results are each
// slot's speech probability at 10 ms, and `segments` turns them into speaker
// segments. It does not use the speaker timeline.
//
// Three ways of use: streaming (appendAudio, processBufferedAudio whenever
// results are wanted, finishStream once, reset before the next stream), a
// whole recording at once (processComplete, which may skip chunks a speech
// mask marks silent), and single chunks the caller cut (step). Audio must be
// 16 kHz mono; nothing is converted. Feeding a recording in pieces of any
// size and finishing the stream gives exactly the probabilities of the whole
// recording.
//
// No lock: one task at a time. The model set's arrays are shared by its
// copies, so two diarizers built from copies of one set must not run at the
// same time either.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "voxlet/diarizer/nemotron3/nemotron3_models.h"
#include "voxlet/diarizer/nemotron3/nemotron3_state_updater.h"
#include "voxlet/diarizer/nemotron3/nemotron3_streaming_frontend.h"

namespace voxlet {

class Nemotron3Diarizer {
 public:
  struct PipelineProfile {
    double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0, inputPrepSeconds = 0, predictSeconds = 0,
           readbackSeconds = 0, stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
    int64_t chunkCount = 0, skippedChunks = 0;
    bool operator==(const PipelineProfile&) const = default;
  };

  // Throws Nemotron3Error(invalidState) for a configuration that cannot run
  // or a silence embedding shorter than preEncoderDims.
  Nemotron3Diarizer(const Nemotron3Config& config, Nemotron3Models models);
  Nemotron3Diarizer(const Nemotron3Diarizer&) = delete;
  Nemotron3Diarizer& operator=(const Nemotron3Diarizer&) = delete;

  const Nemotron3Config& config() const { return config_; }
  const Nemotron3StreamingState& state() const { return state_; }
  // Output frames returned by the streaming calls since the last reset.
  int64_t streamedFrameCount() const { return streamedFrameCount_; }
  // Timings of the last whole recording that completed.
  const PipelineProfile& lastProfile() const { return lastProfile_; }
  bool isStreamFinished() const { return streamFinished_; }
  const Nemotron3StreamingFrontend& frontend() const { return frontend_; }

  // 16 kHz samples. Throws Nemotron3Error(invalidState), changing nothing,
  // once the stream has been finished (until reset).
  void appendAudio(std::span<const float> samples);
  // Every chunk whose core and right context are complete, in order. When
  // a chunk's pass fails, the error is thrown and that chunk is lost, but
  // the results of the chunks run before it in the same call are kept and
  // come first in the next streaming call's answer.
  std::vector<Nemotron3ChunkResult> processBufferedAudio();
  // Ends the stream: the rest, its tail padded, trimmed to the real audio.
  // Once the stream was finished, only results kept from a failed call.
  std::vector<Nemotron3ChunkResult> finishStream();
  // One chunk cut by the caller, through the model and the state update;
  // the streaming counters are left alone.
  Nemotron3ChunkResult step(std::span<const float> chunkFeatures, int64_t chunkMelLength, int64_t leftOffsetMel,
                            int64_t rightOffsetMel);
  // A whole recording from a fresh state: the probabilities of every 10 ms
  // frame and their count. With a speech mask (one flag per 10 ms frame),
  // chunks whose core holds no speech are skipped and left zero.
  std::pair<std::vector<float>, int64_t> processComplete(std::span<const float> samples,
                                                         const std::optional<std::vector<bool>>& speechMask = {});
  // A fresh stream; the profile stays.
  void reset();

  // Runs of frames above `threshold` for each slot, of at least
  // `minDurationSeconds`, sorted by start (slot order on equal starts).
  static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int64_t frameCount,
                                                int64_t numSpeakers, float threshold, float frameSeconds,
                                                float minDurationSeconds);

 private:
  std::pair<int64_t, int64_t> contexts(int64_t leftOffset, int64_t rightOffset) const;
  Nemotron3Models::Output pass(std::span<const float> features, int64_t length);
  std::vector<Nemotron3ChunkResult> runChunks(bool final);
  void runChunksInto(bool final, std::vector<Nemotron3ChunkResult>& results);

  Nemotron3Config config_;
  Nemotron3Models models_;
  Nemotron3StateUpdater updater_;
  Nemotron3StreamingState state_;
  Nemotron3StreamingFrontend frontend_;
  bool streamFinished_ = false;
  int64_t streamedFrameCount_ = 0;
  // Counted in streamedFrameCount_ but not yet handed out: a later chunk of their call failed.
  std::vector<Nemotron3ChunkResult> undelivered_;
  PipelineProfile lastProfile_;
};

}  // namespace voxlet
