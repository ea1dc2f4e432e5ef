/*
 * Builds the default model settings and works out where models are stored. The folder overloads
 * build on one another: the optional repository resolves to a folder name, which is joined to the
 * base folder derived from the environment.
 */
#include "voxlet/shared/ml_model_configuration_utils.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace voxlet {
namespace {

std::filesystem::path applicationDataFolder() {
  // A relative or empty value is ignored, so the result does not depend on the working directory
  // here.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    // The password database supplies the home folder when HOME is unset or empty.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return std::filesystem::path(home ? home : "/tmp") / ".local" / "share";
}

}  // namespace

ml::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits computeUnits) {
  ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory() {
  return applicationDataFolder() / "Voxlet" / "Models";
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::string_view repositoryFolderName) {
  // The name must be relative: joining an absolute path with / would discard the models folder.
  return defaultModelsDirectory() / repositoryFolderName;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(const std::optional<Repo>& repo) {
  return repo ? defaultModelsDirectory(repo->folderName()) : defaultModelsDirectory();
}

std::shared_ptr<ml::MLFeatureProvider> compatPrediction(const ml::MLModel& model, const ml::MLFeatureProvider& input,
                                                        const ml::MLPredictionOptions& options) {
  return model.prediction(input, options);
}

}  // namespace voxlet
