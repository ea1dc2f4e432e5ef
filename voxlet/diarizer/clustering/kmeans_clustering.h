// KMeansClustering: seeded, reproducible Lloyd k-means on L2-normalised
// vectors, with a restart wrapper that keeps the run of least inertia. Used
// when speaker-count bounds force a fixed number of clusters. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace voxlet::KMeansClustering {

// 64-bit linear congruential generator with unbiased bounded draws.
struct SeededRNG {
  uint64_t state = 0;
  explicit SeededRNG(uint64_t seed) : state(seed) {}
  uint64_t next();
  uint64_t next(uint64_t upperBound);
};

struct Result {
  std::vector<int64_t> clusters;
  std::vector<std::vector<double>> centroids;
};

Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int64_t numClusters,
                            int64_t maxIterations, std::optional<uint64_t> seed);

Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, int64_t numClusters,
                                 int64_t maxIterations, int64_t nInit, uint64_t baseSeed);

}  // namespace voxlet::KMeansClustering
