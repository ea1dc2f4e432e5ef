/*
 * Checks a model package, copies it into a new temporary folder, and offers a load that goes
 * through such a copy. compileModel finishes its checks before it creates anything on disk, so a
 * rejected package leaves no folder behind. loadModelPackage calls it, loads the result and
 * deletes the copy on both the success and the failure path.
 */
#include "voxlet/ml/model_compiler.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/ml/ml_model.h"

namespace voxlet::ml {

std::filesystem::path compileModel(const std::filesystem::path& package) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(package, ec))
    throw MLModelError(MLModelError::Kind::io, "Model package not found: " + package.string());
  std::ifstream in(package / kModelDocumentName, std::ios::binary);
  if (!in) throw MLModelError(MLModelError::Kind::io, "Model package has no " + std::string(kModelDocumentName) + ": " + package.string());
  std::stringstream text;
  text << in.rdbuf();
  auto document = nlohmann::json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object())
    throw MLModelError(MLModelError::Kind::io, "Model package document is not valid JSON: " + package.string());
  if (!document.contains("backend") || !document["backend"].is_string())
    throw MLModelError(MLModelError::Kind::io, "Model package names no backend: " + package.string());
  // Checked ahead of the description, so a package wrong in both ways reports the unknown backend.
  if (!MLModel::hasBackend(document["backend"].get<std::string>()))
    throw MLModelError(MLModelError::Kind::generic,
                       "No model backend named " + document["backend"].get<std::string>() + " for " + package.string());
  MLModelDescription::fromJson(document);  // throws MLModelError(io) when malformed

  std::string pattern = (fs::temp_directory_path() / "voxlet-compiled-XXXXXX").string();
  // mkdtemp replaces the six X characters inside pattern, which from here on names the new folder.
  if (!::mkdtemp(pattern.data()))
    throw MLModelError(MLModelError::Kind::io, "Cannot make a folder for the compiled model of " + package.string());
  fs::path compiled = fs::path(pattern) / (package.stem().string() + ".mlmodelc");
  fs::copy(package, compiled, fs::copy_options::recursive, ec);
  if (ec) {
    // The reason is read first because the cleanup below overwrites ec.
    std::string reason = ec.message();
    fs::remove_all(pattern, ec);
    throw MLModelError(MLModelError::Kind::io, "Cannot compile " + package.string() + ": " + reason);
  }
  return compiled;
}

std::shared_ptr<MLModel> loadModelPackage(const std::filesystem::path& package,
                                          const MLModelConfiguration& configuration) {
  const auto compiled = compileModel(package);
  // The copy sits one level down in the folder mkdtemp made, so the parent is removed. The
  // error_code form keeps a failed removal from replacing the exception being rethrown.
  auto removeCopy = [&] {
    std::error_code ec;
    std::filesystem::remove_all(compiled.parent_path(), ec);
  };
  try {
    auto model = MLModel::load(compiled, configuration);
    removeCopy();
    return model;
  } catch (...) {
    removeCopy();
    throw;
  }
}

}  // namespace voxlet::ml
