// Opening one model of an engine's bundle folder by its base name: the
// compiled form "<Name>.mlmodelc" when the folder holds it, otherwise the
// package "<Name>.mlpackage" compiled first. The compiled copy of a package
// lives in a temporary folder that is removed once the model is in memory, so
// a package-only bundle is compiled again at every load.
//
// Blocking file work; call it off the main thread. Thread-safe.
#pragma once

#include <filesystem>
#include <string_view>

#include "voxlet/ml/ml_model.h"

namespace voxlet {

// Throws ASRError::processingFailed("<engine> model not found: <Name>") when
// the folder holds neither form; compile and load errors pass through.
ml::MLModelPtr loadBundleModel(std::string_view name, const std::filesystem::path& folder,
                               const ml::MLModelConfiguration& configuration, std::string_view engine);

// A configuration with the given compute units and nothing else changed.
ml::MLModelConfiguration computeUnitsConfiguration(ml::MLComputeUnits units);

}  // namespace voxlet
