/*
 * Keeps a process-wide table of named script functions and builds backends from it. A model
 * folder's document carries a script name; the factory resolves that name at load time and gives
 * the backend its own copy of the function. The table is reached under one mutex, which is not
 * held while a script runs.
 */
#include "voxlet/ml/scripted_backend.h"

#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

namespace voxlet::ml {
namespace {

// A function-local static is built on first use, so scripts can be registered from static
// initializers in other source files.
std::mutex& scriptsMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, ScriptFunction>& scripts() {
  static std::map<std::string, ScriptFunction> table;
  return table;
}

}  // namespace

void ScriptedBackend::registerScript(const std::string& name, ScriptFunction script) {
  std::lock_guard lock(scriptsMutex());
  scripts()[name] = std::move(script);
}

void ScriptedBackend::unregisterScript(const std::string& name) {
  std::lock_guard lock(scriptsMutex());
  scripts().erase(name);
}

MLModel::BackendFactory ScriptedBackend::factory() {
  return [](MLModelSource& source) -> std::unique_ptr<MLModelBackend> {
    const auto& doc = source.document;
    // Required even when a function is selected below and its script replaces this one.
    if (!doc.contains("script") || !doc["script"].is_string())
      throw MLModelError(MLModelError::Kind::io, "Scripted model without a script name: " + source.folder.string());
    std::string name = doc["script"].get<std::string>();
    // A multifunction model names one script per function under "functions".
    if (const auto& function = source.functionName) {
      // The const operator[] of the json type needs an existing key, so contains is tested before
      // each lookup.
      if (!doc.contains("functions") || !doc["functions"].contains(*function) || !doc["functions"][*function].is_string())
        throw MLModelError(MLModelError::Kind::io, "No function " + *function + " in model " + source.folder.string());
      name = doc["functions"][*function].get<std::string>();
    }
    ScriptFunction script;
    {
      std::lock_guard lock(scriptsMutex());
      auto it = scripts().find(name);
      if (it == scripts().end())
        throw MLModelError(MLModelError::Kind::generic, "No script named " + name + " for model " + source.folder.string());
      // Copied under the lock: replacing or unregistering the name later does not affect models
      // already loaded.
      script = it->second;
    }
    return std::make_unique<ScriptedBackend>(std::move(script));
  };
}

void ScriptedBackend::writeModelFolder(const std::filesystem::path& folder, const MLModelDescription& description,
                                       const std::string& scriptName,
                                       const std::map<std::string, std::string>& functions) {
  std::filesystem::create_directories(folder);
  nlohmann::json doc = description.toJson();
  // Set after toJson, so these keys win over equal ones in the description.
  doc["backend"] = "scripted";
  doc["script"] = scriptName;
  if (!functions.empty()) doc["functions"] = functions;
  std::ofstream(folder / kModelDocumentName) << doc.dump(2);
  std::ofstream(folder / "coremldata.bin").flush();
}

}  // namespace voxlet::ml
