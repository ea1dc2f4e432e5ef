/*
 * Opens model folders through a process-wide table of backend factories and runs predictions on
 * the result. Loading parses the folder's document, looks up the factory it names and hands it a
 * source record, whose description the factory may change before the model takes it over. A
 * prediction passes through input validation, the backend, a check of the outputs and then the
 * caller's output arrays. The factory table is the one piece of shared mutable state here, and its
 * mutex is held just for lookups and changes, not while a factory runs.
 */
#include "voxlet/ml/ml_model.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "voxlet/ml/kernel_backend.h"
#include "voxlet/ml/scripted_backend.h"

namespace voxlet::ml {
namespace {

// The mutex guards the map; take it before any read or write of factories.
struct Registry {
  std::mutex mutex;
  std::map<std::string, MLModel::BackendFactory> factories;
};

// The built-in backends are present from the first use of the registry on.
Registry& registry() {
  // Initialisation of a function-local static runs once even when threads race to it, so the
  // built-ins are inserted without taking the mutex. The object is never deleted, which keeps the
  // registry usable while other statics are being destroyed at exit.
  static Registry* r = [] {
    auto* made = new Registry();
    made->factories["scripted"] = ScriptedBackend::factory();
    made->factories["kernel"] = kernelBackendFactory();
    return made;
  }();
  return *r;
}

}  // namespace

std::string_view computeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
  }
  // Reached just for a value outside the enumerators, such as one made by a cast.
  return "all";
}

// Compares against computeUnitsName for each unit, so the spellings live in one place. A new
// enumerator has to be added to this list as well, or its name will not be recognised. The match
// is exact and case-sensitive.
std::optional<MLComputeUnits> computeUnitsFromName(std::string_view name) {
  for (auto u : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all, MLComputeUnits::cpuAndNeuralEngine})
    if (computeUnitsName(u) == name) return u;
  return std::nullopt;
}

MLState::MLState(const std::map<std::string, MLStateDescription>& descriptions) {
  // Each buffer takes the default shape of its state; enumerated shapes and ranges play no part
  // here.
  for (const auto& [name, d] : descriptions)
    buffers_[name] = MLMultiArray::make(d.arrayConstraint.shape, d.arrayConstraint.dataType);
}

MLMultiArrayPtr MLState::buffer(const std::string& name) const {
  auto it = buffers_.find(name);
  return it == buffers_.end() ? nullptr : it->second;
}

void MLModel::registerBackend(const std::string& name, BackendFactory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories[name] = std::move(factory);
}

bool MLModel::hasBackend(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.factories.count(name) > 0;
}

// Returns a copy made under the lock, so a later registerBackend under the same name does not
// affect a factory already handed out.
MLModel::BackendFactory MLModel::backend(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.factories.find(name);
  return it == r.factories.end() ? BackendFactory() : it->second;
}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& folder, const MLModelConfiguration& configuration) {
  return open(folder, configuration, std::nullopt);
}

std::shared_ptr<MLModel> MLModel::loadFunction(const std::filesystem::path& folder, const std::string& functionName,
                                               const MLModelConfiguration& configuration) {
  return open(folder, configuration, functionName);
}

// Checks run from the outside in: folder, document file, JSON syntax, backend name, registered
// factory, description. The first failure decides the error kind, so an unknown backend is
// reported as generic before a malformed description is noticed.
std::shared_ptr<MLModel> MLModel::open(const std::filesystem::path& folder, const MLModelConfiguration& configuration,
                                       const std::optional<std::string>& functionName) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing a filesystem exception, so a path
  // that cannot be examined also ends as an io error.
  if (!std::filesystem::is_directory(folder, ec))
    throw MLModelError(MLModelError::Kind::io, "Model folder not found: " + folder.string());
  auto docPath = folder / kModelDocumentName;
  std::ifstream in(docPath, std::ios::binary);
  if (!in) throw MLModelError(MLModelError::Kind::io, "Model folder has no " + std::string(kModelDocumentName) + ": " + folder.string());
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // check turns into an MLModelError.
  nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object())
    throw MLModelError(MLModelError::Kind::io, "Model document is not valid JSON: " + docPath.string());
  if (!document.contains("backend") || !document["backend"].is_string())
    throw MLModelError(MLModelError::Kind::io, "Model document names no backend: " + docPath.string());
  std::string backendName = document["backend"].get<std::string>();

  BackendFactory factory;
  {
    // The factory is copied out and the lock released before the call below. The mutex is not
    // recursive, so a factory that used the registry while it was held would deadlock.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(backendName);
    if (it == r.factories.end())
      throw MLModelError(MLModelError::Kind::generic, "No model backend named " + backendName + " for " + folder.string());
    factory = it->second;
  }
  // The source refers to the local document instead of copying it, so a backend that needs the
  // JSON after its factory returns must take its own copy.
  MLModelSource source{folder, document, MLModelDescription::fromJson(document), configuration, functionName};
  auto backend = factory(source);
  if (!backend) throw MLModelError(MLModelError::Kind::generic, "Model backend " + backendName + " made no model");
  // The description is moved out after the factory has run, so the model validates against
  // whatever the backend refined.
  return std::make_shared<MLModel>(std::move(source.description), configuration, std::move(backend));
}

MLModel::MLModel(MLModelDescription description, MLModelConfiguration configuration,
                 std::unique_ptr<MLModelBackend> backend)
    : description_(std::move(description)), configuration_(configuration), backend_(std::move(backend)) {}

std::unique_ptr<MLState> MLModel::makeState() const {
  return std::make_unique<MLState>(description_.stateDescriptionsByName);
}

// Walks the declared inputs, not the supplied ones, so extra features in the provider pass
// unnoticed. Throws at the first mismatch, in name order.
void MLModel::validateInputs(const MLFeatureProvider& input) const {
  for (const auto& [name, d] : description_.inputDescriptionsByName) {
    auto value = input.featureValue(name);
    if (!value || value->type() == MLFeatureType::invalid) {
      // An empty value counts as absent, so an optional input may be left out either way.
      if (d.isOptional) continue;
      throw MLModelError(MLModelError::Kind::featureType, "Required input feature not passed to the model: " + name);
    }
    // The two number types stand in for each other: an int64 value of 3 is accepted for a double
    // input, since the value getters convert. Text and arrays must match exactly.
    bool numeric = d.type == MLFeatureType::int64 || d.type == MLFeatureType::doubleValue;
    bool valueNumeric = value->type() == MLFeatureType::int64 || value->type() == MLFeatureType::doubleValue;
    if (value->type() != d.type && !(numeric && valueNumeric))
      throw MLModelError(MLModelError::Kind::featureType, "Input feature " + name + " has the wrong type");
    if (d.type == MLFeatureType::multiArray && d.multiArrayConstraint) {
      const auto& array = value->multiArrayValue();
      // A value can have the array type and still carry a null pointer, so this must come before
      // the array is dereferenced.
      if (!array) throw MLModelError(MLModelError::Kind::featureType, "Input feature " + name + " holds no array");
      if (array->dataType() != d.multiArrayConstraint->dataType)
        throw MLModelError(MLModelError::Kind::featureType,
                           "Input feature " + name + " must be " + std::string(dataTypeName(d.multiArrayConstraint->dataType)) +
                               " but is " + std::string(dataTypeName(array->dataType())));
      if (!d.multiArrayConstraint->accepts(array->shape()))
        throw MLModelError(MLModelError::Kind::featureType,
                           "Input feature " + name + " has shape " + shapeText(array->shape()) + ", which the model does not accept");
    }
  }
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
  return run(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
  return run(input, &state, options);
}

// Both prediction overloads end here; a null state marks a stateless call. The backend therefore
// sees inputs that already passed validation, and missing required outputs are found before any
// backing array is written.
std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider& input, MLState* state,
                                                const MLPredictionOptions& options) const {
  validateInputs(input);
  auto outputs = backend_->predict(input, state);
  for (const auto& [name, d] : description_.outputDescriptionsByName) {
    if (!outputs.count(name) && !d.isOptional)
      throw MLModelError(MLModelError::Kind::featureType, "Model produced no output named " + name);
  }
  for (const auto& [name, backing] : options.outputBackings) {
    auto it = outputs.find(name);
    // A backing for an output that was not produced, or a null backing, is skipped without an
    // error.
    if (it == outputs.end() || !backing) continue;
    const auto& produced = it->second.multiArrayValue();
    if (!produced) throw MLModelError(MLModelError::Kind::featureType, "Output " + name + " is not an array and cannot be backed");
    // A backend may already have returned the caller's own array, in which case there is nothing
    // to copy. Otherwise the elements are copied and the output value is replaced, so the caller
    // gets back the array it supplied.
    if (produced != backing) copyArrayElements(*produced, *backing);
    it->second = MLFeatureValue::multiArray(backing);
  }
  return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

void copyArrayElements(const MLMultiArray& from, MLMultiArray& to) {
  if (from.shape() != to.shape())
    throw MLModelError(MLModelError::Kind::featureType,
                       "Array shape " + shapeText(from.shape()) + " does not match " + shapeText(to.shape()));
  // With equal shape, type and strides, a dense source means both arrays have the same gap-free
  // layout, so one block copy is enough: a 2 by 3 float32 array moves 6 * 4 = 24 bytes.
  if (from.dataType() == to.dataType() && from.strides() == to.strides() && from.isDense()) {
    if (from.count() > 0)
      std::memcpy(to.dataPointer(), from.dataPointer(), static_cast<size_t>(from.count()) * elementSize(from.dataType()));
    return;
  }
  // Differing types or layouts go element by element through the logical index, which leaves the
  // conversion to setNumber.
  for (int64_t i = 0; i < from.count(); ++i) to.setNumber(i, from.number(i));
}

}  // namespace voxlet::ml
