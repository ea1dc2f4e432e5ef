// Matching of token runs at window and chunk seams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace voxlet {

struct SequenceMatch {
  int64_t leftStartIndex = 0;
  int64_t rightStartIndex = 0;
  int64_t length = 0;
  bool operator==(const SequenceMatch&) const = default;
};

struct SequenceMatcher {
  // The longest L (from min(previous, current, maxOverlap) down to 2) whose
  // last L previous elements match the first L current ones.
  template <class T, class Match>
  static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous,
                                                            const std::vector<T>& current, int64_t maxOverlap,
                                                            Match matcher) {
    const int64_t p = static_cast<int64_t>(previous.size()), c = static_cast<int64_t>(current.size());
    if (p < 2 || c < 2 || maxOverlap < 2) return std::nullopt;
    for (int64_t L = std::min({p, c, maxOverlap}); L >= 2; --L) {
      bool ok = true;
      for (int64_t i = 0; i < L && ok; ++i) ok = matcher(previous[static_cast<size_t>(p - L + i)], current[static_cast<size_t>(i)]);
      if (ok) return SequenceMatch{p - L, 0, L};
    }
    return std::nullopt;
  }

  // The longest run (L ≥ 2) of the last maxSearchLength previous elements that
  // starts within the first boundarySearchFrames current positions; earliest
  // previous start, then earliest current start, among equal lengths.
  template <class T, class Match>
  static std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous,
                                                                const std::vector<T>& current,
                                                                int64_t maxSearchLength,
                                                                int64_t boundarySearchFrames, Match matcher) {
    const int64_t p = static_cast<int64_t>(previous.size()), c = static_cast<int64_t>(current.size());
    if (p < 2 || c < 2) return std::nullopt;
    for (int64_t L = std::min(c, maxSearchLength); L >= 2; --L) {
      for (int64_t j = std::max<int64_t>(p - maxSearchLength, 0); j <= p - L; ++j) {
        for (int64_t k = 0; k < c - L + 1 && k < boundarySearchFrames; ++k) {
          bool ok = true;
          for (int64_t i = 0; i < L && ok; ++i)
            ok = matcher(previous[static_cast<size_t>(j + i)], current[static_cast<size_t>(k + i)]);
          if (ok) return SequenceMatch{j, k, L};
        }
      }
    }
    return std::nullopt;
  }

  // Longest common subsequence as length-1 matches in increasing order.
  template <class T, class Match>
  static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left,
                                                                 const std::vector<T>& right, Match matcher) {
    const size_t n = left.size(), m = right.size();
    if (n == 0 || m == 0) return {};
    std::vector<int32_t> dp((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> int32_t& { return dp[i * (m + 1) + j]; };
    for (size_t i = 1; i <= n; ++i)
      for (size_t j = 1; j <= m; ++j)
        at(i, j) = matcher(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    std::vector<SequenceMatch> out;
    size_t i = n, j = m;
    while (i > 0 && j > 0) {
      if (matcher(left[i - 1], right[j - 1])) {
        out.push_back({static_cast<int64_t>(i - 1), static_cast<int64_t>(j - 1), 1});
        --i;
        --j;
      } else if (at(i - 1, j) > at(i, j - 1)) {
        --i;
      } else {
        --j;
      }
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
};

}  // namespace voxlet
