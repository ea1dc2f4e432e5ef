// Joining the token streams of overlapping recognition windows, and the
// window split that keeps a decoder's step limit from cutting text off.
//
// Encoder-decoder recognizers (Canary, Cohere) decode long audio in windows
// that overlap by a few seconds; consecutive windows agree on the words of
// the overlap, and `mergeTokenStreams` splices the next window's ids onto
// what was joined so far at the longest run both share. Their decoders also
// stop after a fixed number of steps; a window that reaches that limit has
// more to say than one pass can hold, so `decodeSplittingSaturated` decodes
// it again as two overlapping halves and joins those the same way.
//
// Pure functions; the decode callback runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace voxlet {

// Splices `suffix` onto `prefix` where they overlap: the longest run of ids
// found both in the last `windowTokens` ids of the prefix and the first
// `windowTokens` ids of the suffix (the first such run in tail order, then
// head order, wins among equals). With a run of at least `minMatch` ids the
// suffix is cut up to and including the run; otherwise the two are simply
// concatenated. The prefix is never shortened.
std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t>& prefix, const std::vector<int64_t>& suffix,
                                       int windowTokens, int minMatch);

// What decoding one stretch of audio gave: the ids, and whether the decoder
// stopped at its step limit rather than at its end token.
struct WindowTokens {
  std::vector<int64_t> ids;
  bool saturated = false;
};

struct SaturationSplit {
  size_t minSamples = 0;      // a stretch this long or shorter is not split again
  size_t overlapSamples = 0;  // shared by the two halves of a split
  int windowTokens = 32;      // merge settings for the halves
  int minMatch = 4;
};

// Decodes samples [begin, end) with `decode`; while a stretch saturates and is
// longer than `split.minSamples`, decodes its two halves (overlapping by
// `split.overlapSamples`) instead and merges them. `stillSaturated` is set
// when some stretch saturated even at the smallest size.
std::vector<int64_t> decodeSplittingSaturated(size_t begin, size_t end,
                                              const std::function<WindowTokens(size_t, size_t)>& decode,
                                              const SaturationSplit& split, bool& stillSaturated);

}  // namespace voxlet
