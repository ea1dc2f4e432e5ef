// OfflineDiarizerModels: the offline diarizer's four loaded models and the
// PLDA psi list, fetched into the model cache through the model hub when
// missing. An immutable value; the models are shared read-only by copies.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "voxlet/download/download_types.h"
#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet {

struct OfflineDiarizerModels {
  ml::MLModelPtr segmentationModel;
  ml::MLModelPtr fbankModel;
  ml::MLModelPtr embeddingModel;
  ml::MLModelPtr pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;

  // Loads from the models root (the package's default when none is given).
  // The filterbank always runs on the CPU; the others take the configuration's
  // compute units (all units when none is given).
  static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                    const std::optional<ml::MLModelConfiguration>& configuration = std::nullopt,
                                    const download::ProgressHandler& progressHandler = nullptr);
  static std::filesystem::path defaultModelsDirectory();

  // The psi list of "plda-parameters.json" found under `directory`.
  static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace voxlet
