// MLModel: a loaded model that turns named inputs into named outputs.
//
// A compiled model is a folder (by convention named "<Name>.mlmodelc") that
// holds "metadata.json": the description of ml_model_description.h plus a
// "backend" text naming the engine that runs it, and whatever files that
// engine needs beside it. Loading reads the document, finds the backend in the
// process-wide registry and lets it open the folder.
//
// Predictions validate the inputs against the description (every required
// input present, arrays of the declared element type and an accepted shape),
// run the backend and then honour output backings. A loaded model is
// immutable; predictions may run concurrently from any number of threads, so
// a backend must be safe for concurrent `predict` calls. State for stateful
// models lives in an MLState made by the model and passed to each prediction;
// one MLState must serve one prediction at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/ml/ml_error.h"
#include "voxlet/ml/ml_feature.h"
#include "voxlet/ml/ml_model_configuration.h"
#include "voxlet/ml/ml_model_description.h"

namespace voxlet::ml {

// Named state buffers of a stateful model, zero-filled when made.
class MLState {
 public:
  explicit MLState(const std::map<std::string, MLStateDescription>& descriptions);
  // The buffer for a state name, or null when the model declares no such state.
  MLMultiArrayPtr buffer(const std::string& name) const;
  const std::map<std::string, MLMultiArrayPtr>& buffers() const { return buffers_; }

 private:
  std::map<std::string, MLMultiArrayPtr> buffers_;
};

// The engine behind a loaded model. Implementations must allow concurrent
// `predict` calls on one instance.
class MLModelBackend {
 public:
  virtual ~MLModelBackend() = default;
  // Returns the model's outputs by name; throws MLModelError (or lets the
  // engine's own exception through) on failure. `state` is null for a
  // stateless prediction.
  virtual std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider& inputs, MLState* state) const = 0;
};

// What a backend is given when it opens a model folder.
struct MLModelSource {
  std::filesystem::path folder;
  const nlohmann::json& document;  // the folder's metadata document
  MLModelDescription description;  // as read from the document (a backend may refine it)
  MLModelConfiguration configuration;
  // The function to open in a multifunction model; absent for the default one.
  std::optional<std::string> functionName;
};

class MLModel {
 public:
  using BackendFactory = std::function<std::unique_ptr<MLModelBackend>(MLModelSource& source)>;

  // Registers (or replaces) the engine for a "backend" name. Process-wide.
  static void registerBackend(const std::string& name, BackendFactory factory);
  static bool hasBackend(const std::string& name);
  // The engine registered for a name now; empty when there is none.
  static BackendFactory backend(const std::string& name);

  // Loads a compiled model folder. Throws MLModelError(io) when the folder or
  // its document is missing or malformed, MLModelError(generic) when no
  // backend of that name is registered, and whatever the backend throws.
  static std::shared_ptr<MLModel> load(const std::filesystem::path& folder,
                                       const MLModelConfiguration& configuration = {});
  // Opens one function of a multifunction model; a backend without that
  // function refuses with MLModelError(io).
  static std::shared_ptr<MLModel> loadFunction(const std::filesystem::path& folder, const std::string& functionName,
                                               const MLModelConfiguration& configuration = {});

  // A model over a backend built in code (tests, or engines that assemble
  // their graph themselves).
  MLModel(MLModelDescription description, MLModelConfiguration configuration,
          std::unique_ptr<MLModelBackend> backend);

  const MLModelDescription& modelDescription() const { return description_; }
  const MLModelConfiguration& configuration() const { return configuration_; }

  std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                const MLPredictionOptions& options = {}) const;
  std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                const MLPredictionOptions& options = {}) const;
  std::unique_ptr<MLState> makeState() const;

 private:
  static std::shared_ptr<MLModel> open(const std::filesystem::path& folder, const MLModelConfiguration& configuration,
                                       const std::optional<std::string>& functionName);
  std::shared_ptr<MLFeatureProvider> run(const MLFeatureProvider& input, MLState* state,
                                         const MLPredictionOptions& options) const;
  void validateInputs(const MLFeatureProvider& input) const;

  MLModelDescription description_;
  MLModelConfiguration configuration_;
  std::unique_ptr<MLModelBackend> backend_;
};

using MLModelPtr = std::shared_ptr<MLModel>;

// The name of the document inside a compiled model folder.
inline constexpr const char* kModelDocumentName = "metadata.json";

// Copies every logical element of `from` into `to` (same shape; element types
// may differ). Throws MLModelError(featureType) when the shapes differ.
void copyArrayElements(const MLMultiArray& from, MLMultiArray& to);

}  // namespace voxlet::ml
