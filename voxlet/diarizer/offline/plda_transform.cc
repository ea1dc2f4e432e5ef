/*
 * Turns speaker embeddings into rho vectors with a model and compares such vectors by cosine. The
 * list form of transform checks all lengths, tries a warmup, then cuts the input into batches for
 * transformBatch and joins the rows in input order. The single form wraps its embedding in a list
 * and takes the same path. Model output is read as float32 and widened to double.
 */
#include "voxlet/diarizer/offline/plda_transform.h"

#include <cmath>
#include <string>

#include "voxlet/diarizer/offline/offline_diarizer_config.h"
#include "voxlet/shared/zero_copy_feature_provider.h"

namespace voxlet {

PLDATransform::PLDATransform(ml::MLModelPtr pldaRhoModel, std::vector<double> psi)
    : model_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

// Runs one all-zero embedding and drops the answer. Errors leave this method; transform catches
// and logs them.
void PLDATransform::performWarmup() const {
  auto buffer = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                  {1, embeddingDimension}, ml::MLMultiArrayDataType::float32);
  std::fill_n(buffer->data<float>(), buffer->count(), 0.0f);
  ZeroCopyDiarizerFeatureProvider input({{"embeddings", ml::MLFeatureValue::multiArray(buffer)}});
  model_->prediction(input);
}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings) const {
  if (embeddings.empty()) return {};
  // Checked for the whole list up front, so a bad entry late in the list fails before any
  // prediction. transformBatch relies on these lengths when it packs its rows.
  for (const auto& e : embeddings) {
    if (static_cast<int64_t>(e.size()) != embeddingDimension) {
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(e.size()));
    }
  }
  // Runs on each call with input, the single-embedding form included. A failed warmup does not end
  // the call.
  try {
    performWarmup();
  } catch (const std::exception& error) {
    logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
  }
  std::vector<std::vector<double>> out;
  out.reserve(embeddings.size());
  // 70 embeddings go out as 32, 32 and 6.
  for (size_t s = 0; s < embeddings.size(); s += maxBatchSize) {
    const size_t end = std::min(embeddings.size(), s + static_cast<size_t>(maxBatchSize));
    auto rows = transformBatch({embeddings.begin() + static_cast<long>(s), embeddings.begin() + static_cast<long>(end)});
    for (auto& r : rows) out.push_back(std::move(r));
  }
  return out;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) const {
  if (static_cast<int64_t>(embedding.size()) != embeddingDimension) {
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  }
  auto rows = transform(std::vector<std::vector<float>>{embedding});
  return rows.empty() ? std::vector<double>{} : rows[0];
}

// Each embedding must have exactly `embeddingDimension` values: rows are copied at that spacing
// and their length is not checked here.
std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& batch) const {
  const auto n = static_cast<int64_t>(batch.size());
  if (n == 0) return {};
  if (n > maxBatchSize) {
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(n));
  }
  auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension}, ml::MLMultiArrayDataType::float32);
  float* data = input->data<float>();
  for (int64_t i = 0; i < n; ++i) std::copy(batch[static_cast<size_t>(i)].begin(), batch[static_cast<size_t>(i)].end(), data + i * embeddingDimension);
  ZeroCopyDiarizerFeatureProvider provider({{"embeddings", ml::MLFeatureValue::multiArray(input)}});
  const auto output = model_->prediction(provider);
  const auto rho = output->featureValue("rho");
  // The type must be confirmed before the memory is read as float. The size check is a minimum: 3
  // embeddings need at least 384 values.
  if (!rho || rho->type() != ml::MLFeatureType::multiArray || !rho->multiArrayValue() ||
      rho->multiArrayValue()->dataType() != ml::MLMultiArrayDataType::float32 ||
      rho->multiArrayValue()->count() < n * rhoDimension) {
    throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  }
  const float* values = rho->multiArrayValue()->data<float>();
  std::vector<std::vector<double>> out(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i)].assign(values + i * rhoDimension, values + (i + 1) * rhoDimension);
  return out;
}

// For vectors starting 3, 4 and 4, 3 with zeros after, the result is 24 / 25 = 0.96. A wrong
// length gives 0.
double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
  if (static_cast<int64_t>(a.size()) != rhoDimension || b.size() != a.size()) return 0.0;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const double denominator = std::sqrt(aa) * std::sqrt(bb);
  // An all-zero vector has no direction; the test avoids dividing by zero and answers 0.
  return denominator > 0 ? ab / denominator : 0.0;
}

}  // namespace voxlet
