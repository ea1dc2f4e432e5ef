// The selection behind the speaker-cache compression of the streaming
// Sortformer and Nemotron 3 diarizers: which cached frames are kept as each
// speaker's best examples. Scores are frame-major (numSpeakers per frame); a
// score of −∞ marks a frame that may not represent that speaker.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxlet::SpeakerCacheSelection {

// A frame stays a candidate for a speaker only when that speaker's
// probability is above 0.5 and, once the speaker has at least `minPosScores`
// frames with a positive score, only when its own score is positive too.
void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int64_t frameCount,
                      int64_t numSpeakers, int64_t minPosScores);

// Adds `amount` to each speaker's k best finite scores; among equal scores
// the earlier frame is preferred. Nothing for k < 1.
void boostTopKScores(std::vector<float>& scores, int64_t frameCount, int64_t numSpeakers, int64_t k, float amount);

struct TopK {
  std::vector<int64_t> indices;  // frame of each cache position, 0 when disabled
  std::vector<bool> isDisabled;  // position holds no real frame
};

// The k best (speaker, frame) candidates, ties to the lower speaker then the
// earlier frame, listed in cache order: grouped by speaker, frames in time
// order, empty positions last. Candidates of the last `silenceFrames` frames
// (appended silence rows) and of −∞ or NaN scores become disabled positions.
// `maxIndex` must exceed numSpeakers × frameCount. Empty for k < 1.
TopK topKIndices(std::span<const float> scores, int64_t frameCount, int64_t numSpeakers, int64_t k,
                 int64_t maxIndex, int64_t silenceFrames);

}  // namespace voxlet::SpeakerCacheSelection
