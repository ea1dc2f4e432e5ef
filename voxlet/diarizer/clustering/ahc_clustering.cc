/*
 * Groups feature vectors by hierarchical clustering with centroid linkage and returns one label
 * per row. cluster() scales each nonzero row to unit length, has fastcluster build the merge tree,
 * cuts that tree at the clamped threshold and renumbers the labels. Trivial inputs return before
 * the library is called, and a library failure puts each row in its own cluster.
 */
#include "voxlet/diarizer/clustering/ahc_clustering.h"

#include <cmath>
#include <map>
#include <string>

#include "voxlet/fastcluster/fastcluster.h"
#include "voxlet/shared/audio_converter.h"

namespace voxlet {

std::vector<int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& features,
                                             double threshold) const {
  const size_t n = features.size();
  if (n == 0) return {};
  if (features[0].empty()) return std::vector<int64_t>(n, 0);
  if (n == 1) return {0};
  // The first row sets the width: longer rows are cut, shorter ones padded with zeros, and an
  // all-zero row stays zero.
  const size_t d = features[0].size();
  std::vector<double> flat(n * d, 0.0);
  for (size_t i = 0; i < n; ++i) {
    const auto& row = features[i];
    double squared = 0.0;
    for (size_t k = 0; k < d && k < row.size(); ++k) squared += row[k] * row[k];
    if (squared > 0) {
      const double scale = 1.0 / std::sqrt(squared);
      for (size_t k = 0; k < d && k < row.size(); ++k) flat[i * d + k] = row[k] * scale;
    }
  }
  // Each of the n - 1 merges takes four doubles, so three rows need 8.
  std::vector<double> dendrogram(4 * n - 4, 0.0);
  const uint32_t status = fastcluster_compute_centroid_linkage(flat.data(), n, d, dendrogram.data(),
                                                              dendrogram.size());
  if (status != 0) {
    logger_.error("fastcluster failed with status " + std::to_string(status));
    std::vector<int64_t> singletons(n);
    for (size_t i = 0; i < n; ++i) singletons[i] = static_cast<int64_t>(i);
    return singletons;
  }
  return remapClusterIds(
      assignmentsFromDendrogram(dendrogram, static_cast<int64_t>(n), clampDistanceThreshold(threshold)));
}

double AHCClustering::clampDistanceThreshold(double value) const {
  if (std::isnan(value)) {
    logger_.warning("Clustering threshold is NaN; disabling AHC merging");
    return 0.0;
  }
  // Unit vectors are at most 2 apart, which gives the upper bound.
  if (value < 0 || value > 2) {
    logger_.warning("Clustering threshold " + shortestDecimal(value) + " outside [0, 2]; clamping");
  }
  const double clamped = std::min(value, 2.0);
  return clamped < 0 ? 0.0 : clamped;
}

std::vector<int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& rows, int64_t count,
                                                              double threshold) {
  if (count < 1) return {};
  if (count == 1) return {0};
  const int64_t n = count;
  std::vector<int64_t> labels(static_cast<size_t>(n), -1);
  int64_t nextLabel = 0;
  // Ids below n are input rows, and merge r is node n + r. With n = 3 the merges are nodes 3 and
  // 4, and the root is 2 * 3 - 2 = 4.
  auto left = [&](int64_t node) { return static_cast<int64_t>(rows[static_cast<size_t>(4 * (node - n))]); };
  auto right = [&](int64_t node) { return static_cast<int64_t>(rows[static_cast<size_t>(4 * (node - n) + 1)]); };
  auto height = [&](int64_t node) { return rows[static_cast<size_t>(4 * (node - n) + 2)]; };

  std::vector<int64_t> stack{2 * n - 2};
  while (!stack.empty()) {
    const int64_t x = stack.back();
    stack.pop_back();
    if (x >= n) {
      // Centroid linkage can merge at a lower height than an earlier merge, so a node within the
      // threshold takes its whole subtree, without testing the heights below it.
      if (height(x) <= threshold) {
        std::vector<int64_t> walk{x};
        while (!walk.empty()) {
          const int64_t y = walk.back();
          walk.pop_back();
          if (y < n) {
            labels[static_cast<size_t>(y)] = nextLabel;
          } else {
            walk.push_back(right(y));
            walk.push_back(left(y));
          }
        }
        ++nextLabel;
      } else {
        stack.push_back(left(x));
        stack.push_back(right(x));
      }
    } else if (labels[static_cast<size_t>(x)] < 0) {
      labels[static_cast<size_t>(x)] = nextLabel++;
    }
  }
  for (auto& label : labels) {
    if (label < 0) label = nextLabel++;
  }
  return labels;
}

std::vector<int64_t> AHCClustering::remapClusterIds(const std::vector<int64_t>& labels) {
  std::map<int64_t, int64_t> ids;
  std::vector<int64_t> out;
  out.reserve(labels.size());
  for (int64_t label : labels) {
    // ids.size() is read before the insertion, so a new label gets the next free number and a
    // known one keeps its own: 2, 0, 2, 1 becomes 0, 1, 0, 2.
    auto [it, inserted] = ids.emplace(label, static_cast<int64_t>(ids.size()));
    out.push_back(it->second);
  }
  return out;
}

}  // namespace voxlet
