// The scripted backend: models whose outputs are C++ functions of their
// inputs. Tests and tools use it wherever real weights cannot exist.
//
// A script is registered under a name; a model folder whose metadata document
// says "backend": "scripted" and "script": "<name>" runs that function. A
// multifunction folder also maps function names to scripts under
// "functions"; a configuration's functionName picks one. The
// function may be called from several threads at once and must be safe for it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "voxlet/ml/ml_model.h"

namespace voxlet::ml {

using ScriptFunction =
    std::function<std::map<std::string, MLFeatureValue>(const MLFeatureProvider& inputs, MLState* state)>;

class ScriptedBackend final : public MLModelBackend {
 public:
  explicit ScriptedBackend(ScriptFunction script) : script_(std::move(script)) {}
  std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider& inputs, MLState* state) const override {
    return script_(inputs, state);
  }

  // Process-wide scripts by name; registering a name again replaces it.
  static void registerScript(const std::string& name, ScriptFunction script);
  static void unregisterScript(const std::string& name);

  // Writes a compiled model folder that loads through this backend: the
  // metadata document and an empty "coremldata.bin" marker.
  static void writeModelFolder(const std::filesystem::path& folder, const MLModelDescription& description,
                               const std::string& scriptName,
                               const std::map<std::string, std::string>& functions = {});

  // The factory MLModel registers under the name "scripted".
  static MLModel::BackendFactory factory();

 private:
  ScriptFunction script_;
};

}  // namespace voxlet::ml
