// AHCClustering: the warm-start grouping of speaker embeddings. Normalises the
// embeddings to unit length, builds a centroid-linkage dendrogram with the
// flat clusterer, cuts it top-down at a distance threshold and numbers the
// clusters by first appearance. Never fails outward: a clusterer failure gives
// every embedding its own cluster. Keeps no state between calls.
#pragma once

#include <cstdint>
#include <vector>

#include "voxlet/shared/app_logger.h"

namespace voxlet {

class AHCClustering {
 public:
  explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC")) : logger_(std::move(logger)) {}

  std::vector<int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

  // Cuts a dendrogram (4 values per merge, SciPy layout) top-down: a subtree
  // whose own merge height is within the threshold stays whole.
  static std::vector<int64_t> assignmentsFromDendrogram(const std::vector<double>& rows, int64_t count,
                                                        double distanceThreshold);
  static std::vector<int64_t> remapClusterIds(const std::vector<int64_t>& labels);

 private:
  double clampDistanceThreshold(double value) const;
  AppLogger logger_;
};

}  // namespace voxlet
