// Compiling a model package into a compiled model folder.
//
// Some loaders find a model only as a package ("<Name>.mlpackage") and must
// compile it before loading, as the platform's runtime does: the compiled
// folder ("<Name>.mlmodelc") lands in a new temporary directory that belongs
// to the caller, and the package is left as it was. On this platform a package
// already has the layout of a compiled folder (its model document and the
// files its backend reads), so compiling checks that the document is sound and
// names a known backend, then writes the compiled copy. A compiled folder may
// be compiled again; the result is a fresh copy.
//
// Blocking file work: call it off the main thread.
#pragma once

#include <filesystem>
#include <memory>

#include "voxlet/ml/ml_model_configuration.h"

namespace voxlet::ml {

// Returns the path of the compiled folder. Throws MLModelError(io) when the
// package is missing, its document is unreadable or malformed, or the copy
// fails, and MLModelError(generic) when it names no registered backend.
std::filesystem::path compileModel(const std::filesystem::path& package);

class MLModel;
// Compiles the package, loads the compiled copy and removes that copy again
// (backends read what they need while loading), so nothing is left behind; a
// package is compiled anew at every such load. Errors as compileModel and
// MLModel::load.
std::shared_ptr<MLModel> loadModelPackage(const std::filesystem::path& package,
                                          const MLModelConfiguration& configuration);

}  // namespace voxlet::ml
