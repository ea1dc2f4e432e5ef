// CampPlusEmbedder: a 192-value CAM++ speaker embedding of unit length for a
// stretch of speech, so two embeddings compare by their dot product. Runs the
// preprocessor on the waveform scaled to the 16-bit range (× 32768), then the
// network on the features, and normalises what comes out. An alternative
// embedding engine for callers; nothing in the package calls it.
//
// Calls on one embedder run one at a time (its own lock, held for the whole
// call); any thread may call. Errors of its own are ASRError::processingFailed;
// the runtime's and the audio converter's errors pass through unchanged.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/speaker/campplus_models.h"

namespace voxlet {

class CampPlusEmbedder {
 public:
  static constexpr int64_t embeddingDim = 192;

  explicit CampPlusEmbedder(CampPlusModels models);
  virtual ~CampPlusEmbedder() = default;

  // Downloads the models when missing, loads them, makes an embedder.
  static std::unique_ptr<CampPlusEmbedder> load(const download::ProgressHandler& progressHandler = nullptr);

  // The file converted to 16 kHz mono first.
  virtual std::vector<float> embed(const std::filesystem::path& audioURL);
  // 16 kHz mono samples in −1 … 1. The network's output is read whatever its
  // length (192 expected) and divided by its norm (1e-9 when smaller).
  virtual std::vector<float> embed(std::span<const float> audio);

  // Σ a[i]·b[i] over the shorter length, in index order; 0 when a is empty.
  static float cosine(const std::vector<float>& a, const std::vector<float>& b);

 private:
  CampPlusModels models_;
  std::mutex mutex_;
};

}  // namespace voxlet
