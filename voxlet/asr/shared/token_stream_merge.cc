/*
 * Decodes a range again as two overlapping halves when its result comes back saturated,
 * recursively, and joins their tokens. Because the halves share samples, the end of one and the
 * start of the other can hold the same tokens; mergeTokenStreams looks for the longest run they
 * have in common and drops the repeat from the second.
 */
#include "voxlet/asr/shared/token_stream_merge.h"

#include <algorithm>

namespace voxlet {

std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t>& prefix, const std::vector<int64_t>& suffix,
                                       int windowTokens, int minMatch) {
  if (prefix.empty()) return suffix;
  if (suffix.empty()) return prefix;
  const size_t window = static_cast<size_t>(std::max(windowTokens, 0));
  const size_t tailLength = std::min(window, prefix.size());
  const size_t headLength = std::min(window, suffix.size());
  const int64_t* tail = prefix.data() + (prefix.size() - tailLength);
  const int64_t* head = suffix.data();

  // One row of the longest-common-run table: run[j + 1] is the run ending at
  // the current tail position and head position j.
  std::vector<size_t> previous(headLength + 1, 0), current(headLength + 1, 0);
  size_t bestLength = 0, bestEnd = 0;
  for (size_t i = 0; i < tailLength; ++i) {
    for (size_t j = 0; j < headLength; ++j) {
      // previous[j] is the run ending one token earlier in both streams, so two rows are enough.
      // Each pass rewrites all entries from index 1 and entry 0 stays 0, so the swapped row needs
      // no clearing.
      current[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
      if (current[j + 1] > bestLength) {
        bestLength = current[j + 1];
        bestEnd = j + 1;
      }
    }
    std::swap(previous, current);
  }

  std::vector<int64_t> merged = prefix;
  // With prefix {1, 2, 3, 4}, suffix {3, 4, 5}, a window of 4 and minMatch 2, the run is {3, 4},
  // bestEnd is 2 and the result is {1, 2, 3, 4, 5}. Suffix tokens ahead of the run are dropped
  // with it; a run shorter than minMatch drops nothing.
  const size_t skip = static_cast<int64_t>(bestLength) < minMatch ? 0 : bestEnd;
  merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(skip), suffix.end());
  return merged;
}

std::vector<int64_t> decodeSplittingSaturated(size_t begin, size_t end,
                                              const std::function<WindowTokens(size_t, size_t)>& decode,
                                              const SaturationSplit& split, bool& stillSaturated) {
  WindowTokens whole = decode(begin, end);
  const size_t length = end - begin;
  // Halves must be shorter than the whole for the recursion to end.
  if (!whole.saturated) return std::move(whole.ids);
  if (length <= split.minSamples || length <= split.overlapSamples + 1) {
    // The flag is set here and cleared nowhere, so one part that cannot be split further marks the
    // whole result; the caller must start it as false.
    stillSaturated = true;
    return std::move(whole.ids);
  }
  const size_t middle = begin + length / 2;
  const size_t half = split.overlapSamples / 2;
  // For a range of 0 to 100 with an overlap of 11, middle is 50 and half is 5: the first part ends
  // at 56, the second starts at 45, and they share 11 samples.
  const size_t firstEnd = std::min(end, middle + (split.overlapSamples - half));
  const size_t secondBegin = middle - std::min(half, middle - begin);
  auto first = decodeSplittingSaturated(begin, firstEnd, decode, split, stillSaturated);
  auto second = decodeSplittingSaturated(secondBegin, end, decode, split, stillSaturated);
  return mergeTokenStreams(first, second, split.windowTokens, split.minMatch);
}

}  // namespace voxlet
