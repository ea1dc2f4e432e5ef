// VBxClustering: variational-Bayes refinement of the warm-start speaker groups
// over the embeddings' PLDA features (a mixture of speaker models scaled by
// the PLDA psi values). Speakers whose weight collapses drop out, so VBx can
// lower but never raise the warm start's count. applyConstraints re-clusters
// with k-means when the result falls outside configured count bounds.
// Synchronous, stateless between calls, never fails outward.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voxlet/diarizer/clustering/speaker_count_constraints.h"
#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class VBxClustering {
 public:
  // psi: the PLDA transform's psi list (the only part of the transform VBx reads).
  VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger = AppLogger("OfflineVBx"))
      : config_(std::move(config)), psi_(std::move(psi)), logger_(std::move(logger)) {}

  VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                   const std::vector<int64_t>& initialClusters) const;

  static VBxOutput applyConstraints(const VBxOutput& output,
                                    const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::optional<SpeakerCountConstraints>& constraints);

  struct Run {
    std::vector<double> gamma;  // T x S, row-major
    std::vector<double> pi;
    std::vector<double> elbos;
  };
  // The iteration itself; throws only when a size leaves the 32-bit range of
  // the matrix routines.
  static Run runVBx(const std::vector<double>& features, int64_t frameCount, int64_t dimension,
                    const std::vector<double>& phi, std::vector<double> gamma, int64_t speakerCount,
                    int64_t maxIterations, double epsilon, double fa, double fb, double initSmoothing);

 private:
  OfflineDiarizerConfig config_;
  std::vector<double> psi_;
  AppLogger logger_;
};

}  // namespace voxlet
