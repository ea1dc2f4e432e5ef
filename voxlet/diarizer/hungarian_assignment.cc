/*
 * Pairs rows with columns in three layers. ConstrainedClusterAssignment splits score rows by
 * chunk, maxScoreAssignment turns each group's scores into a square matrix of non-negative integer
 * costs, and solve finds the cheapest complete pairing. Results travel back up as column indices,
 * with a negative value for a row that got no real column.
 */
#include "voxlet/diarizer/hungarian_assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace voxlet {

// Adds one row at a time and re-seats earlier rows where that is cheaper. With costs {1, 2} and
// {1, 5}, row 0 first takes column 0; row 1 then pushes it to column 1, for a total of 3 instead
// of 6.
std::vector<int64_t> HungarianAssignment::solve(const std::vector<int64_t>& cost, int64_t n) {
  if (n <= 0) return {};
  const auto size = static_cast<size_t>(n);
  constexpr int64_t kInf = (int64_t{1} << 61) - 1;
  std::vector<int64_t> u(size + 1, 0), v(size + 1, 0);
  // Indices are 1-based: p[j] is the row holding column j, with 0 for a free column, and way[j] is
  // the column before j on the search path.
  std::vector<size_t> p(size + 1, 0), way(size + 1, 0);
  for (size_t i = 1; i <= size; ++i) {
    p[0] = i;
    size_t j0 = 0;
    std::vector<int64_t> minv(size + 1, kInf);
    std::vector<bool> used(size + 1, false);
    // Each pass adds the nearest unused column to the search, until a free one is reached.
    do {
      used[j0] = true;
      const size_t i0 = p[j0];
      int64_t delta = kInf;
      size_t j1 = 0;
      for (size_t j = 1; j <= size; ++j) {
        if (used[j]) continue;
        const int64_t cur = cost[(i0 - 1) * size + (j - 1)] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting the potentials by delta keeps the remaining reduced costs from going negative and
      // brings the chosen column's to zero.
      for (size_t j = 0; j <= size; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks the path back to column 0, moving each row one column along; the new row lands in the
    // last slot freed.
    do {
      const size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<int64_t> result(size, -1);
  for (size_t j = 1; j <= size; ++j) {
    if (p[j] != 0) result[p[j] - 1] = static_cast<int64_t>(j - 1);
  }
  return result;
}

std::vector<int64_t> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
  if (scores.empty()) return {};
  const size_t rows = scores.size();
  // The first row sets the width, so later rows must be at least as long.
  const size_t cols = scores[0].size();
  if (cols == 0) return std::vector<int64_t>(rows, -1);
  bool anyFinite = false;
  double largest = 0.0, smallest = 0.0;
  for (const auto& row : scores) {
    for (double s : row) {
      if (!std::isfinite(s)) continue;
      if (!anyFinite) {
        largest = smallest = s;
        anyFinite = true;
      } else {
        largest = std::max(largest, s);
        smallest = std::min(smallest, s);
      }
    }
  }
  const double replacement = anyFinite ? smallest - 1.0 : -1.0;
  const size_t size = std::max(rows, cols);
  // Padding cells cost 0. Every full pairing uses the same number of them, so they do not sway the
  // choice among real pairs.
  std::vector<int64_t> cost(size * size, 0);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      const double s = std::isfinite(scores[r][c]) ? scores[r][c] : replacement;
      // Higher scores become lower costs: with a best score of 0.9, a score of 0.4 costs 500,000.
      cost[r * size + c] = static_cast<int64_t>(std::round((largest - s) * 1000000.0));
    }
  }
  const auto solved = solve(cost, static_cast<int64_t>(size));
  std::vector<int64_t> result(rows, -1);
  for (size_t r = 0; r < rows; ++r) {
    if (solved[r] >= 0 && static_cast<size_t>(solved[r]) < cols) result[r] = solved[r];
  }
  return result;
}

std::vector<int64_t> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                          const std::vector<int64_t>& chunkIndices) {
  const size_t count = std::min(scores.size(), chunkIndices.size());
  std::vector<int64_t> result(scores.size(), -2);
  std::map<int64_t, std::vector<size_t>> groups;
  // Rows beyond the shorter of the two lists join no group and keep -2.
  for (size_t i = 0; i < count; ++i) groups[chunkIndices[i]].push_back(i);
  // Groups are solved separately, so different chunks may share a cluster.
  for (const auto& [chunk, rows] : groups) {
    std::vector<std::vector<double>> groupScores;
    groupScores.reserve(rows.size());
    for (size_t r : rows) groupScores.push_back(scores[r]);
    const auto columns = HungarianAssignment::maxScoreAssignment(groupScores);
    for (size_t g = 0; g < rows.size(); ++g) result[rows[g]] = columns[g] < 0 ? -2 : columns[g];
  }
  return result;
}

}  // namespace voxlet
