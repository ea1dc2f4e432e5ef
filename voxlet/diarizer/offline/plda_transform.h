// PLDATransform: projects 256-value speaker embeddings to 128-value PLDA
// features with the PldaRho model, in batches of at most 32, and hands out
// the PLDA psi list for VBx. Copies share the model and the buffer pool; one
// task uses a transform at a time.
#pragma once

#include <memory>
#include <vector>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/ane_memory_optimizer.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet {

class PLDATransform {
 public:
  PLDATransform(ml::MLModelPtr pldaRhoModel, std::vector<double> psi);

  const std::vector<double>& phiParameters() const { return psi_; }
  // One rho vector per embedding, in order. Throws OfflineDiarizationError
  // for an embedding of another length (before any prediction), and passes on
  // model errors.
  std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings) const;
  std::vector<double> transform(const std::vector<float>& embedding) const;
  // Cosine similarity of two rho vectors; 0 for unusable input.
  double score(const std::vector<double>& a, const std::vector<double>& b) const;
  // One batch of at most 32; exposed for the batch-limit check.
  std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& batch) const;

  static constexpr int64_t embeddingDimension = 256;
  static constexpr int64_t rhoDimension = 128;
  static constexpr int64_t maxBatchSize = 32;

 private:
  void performWarmup() const;

  ml::MLModelPtr model_;
  std::vector<double> psi_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  AppLogger logger_;
};

}  // namespace voxlet
