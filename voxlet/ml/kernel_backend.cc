/*
 * Turns a model document that names a kernel into a backend whose answers come from C++ functions.
 * Loading runs kernelBackendFactory, then KernelRegistry::make, then the kernel's own factory,
 * which checks the configuration and returns a closure; that closure is what ScriptedBackend is
 * given. A configuration the factory rejects therefore fails the load, not a later prediction. The
 * table of kernels and the named recorders are process-wide, and each has its own mutex.
 */
#include "voxlet/ml/kernel_backend.h"

#include <atomic>

#include <nlohmann/json.hpp>

namespace voxlet::ml {
namespace {

using nlohmann::json;

[[noreturn]] void badConfig(const std::string& kernel, const std::string& what) {
  throw MLModelError(MLModelError::Kind::io, "Kernel " + kernel + " cannot use its configuration: " + what);
}

// The mutex guards the map alone. Factories are copied out and called without it.
struct Kernels {
  std::mutex mutex;
  std::map<std::string, KernelFactory> factories;
};

// Declared ahead of their bodies because kernels() puts them in the table.
ScriptFunction noopKernel(const MLModelDescription&, const json&);
ScriptFunction zerosKernel(const MLModelDescription&, const json&);
ScriptFunction echoKernel(const MLModelDescription&, const json&);
ScriptFunction sequenceKernel(const MLModelDescription&, const json&);
ScriptFunction recorderKernel(const MLModelDescription&, const json&);

// The built-in kernels are present from the first use of the registry on.
Kernels& kernels() {
  // A local static is initialised once even when several threads arrive together. The built-ins go
  // in before a caller gets the table, so a later registerKernel under a built-in name replaces it
  // for good. The object is never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static Kernels* r = [] {
    auto* made = new Kernels();
    made->factories["noop"] = noopKernel;
    made->factories["zeros"] = zerosKernel;
    made->factories["echo"] = echoKernel;
    made->factories["sequence"] = sequenceKernel;
    made->factories["recorder"] = recorderKernel;
    return made;
  }();
  return *r;
}

// An output without an array constraint gets the empty shape, which sequenceKernel counts as one
// element, since the product of no dimensions is 1.
std::vector<int64_t> declaredShape(const MLFeatureDescription& d) {
  return d.multiArrayConstraint ? d.multiArrayConstraint->shape : std::vector<int64_t>{};
}

MLMultiArrayDataType declaredType(const MLFeatureDescription& d, MLMultiArrayDataType fallback) {
  return d.multiArrayConstraint ? d.multiArrayConstraint->dataType : fallback;
}

// Allocates a new array even when the type stays the same. Echoed outputs and recorded inputs rely
// on this to stay unchanged when the caller writes to its array again.
MLMultiArrayPtr copyAs(const MLMultiArray& from, MLMultiArrayDataType type) {
  auto to = MLMultiArray::make(from.shape(), type);
  copyArrayElements(from, *to);
  return to;
}

ScriptFunction noopKernel(const MLModelDescription&, const json&) {
  return [](const MLFeatureProvider&, MLState*) { return std::map<std::string, MLFeatureValue>{}; };
}

ScriptFunction zerosKernel(const MLModelDescription& description, const json&) {
  // The closure keeps its own copy of the declared outputs, so it does not depend on the
  // description living as long as the model.
  std::vector<std::pair<std::string, MLFeatureDescription>> outputs(description.outputDescriptionsByName.begin(),
                                                                    description.outputDescriptionsByName.end());
  return [outputs](const MLFeatureProvider&, MLState*) {
    std::map<std::string, MLFeatureValue> out;
    for (const auto& [name, d] : outputs)
      out.emplace(name, MLFeatureValue::multiArray(
                            MLMultiArray::make(declaredShape(d), declaredType(d, MLMultiArrayDataType::float32))));
    return out;
  };
}

// Settles at load which input feeds each declared output, so a prediction only follows the
// finished routes.
ScriptFunction echoKernel(const MLModelDescription& description, const json& config) {
  struct Route {
    std::string output;
    std::string input;
    // Empty when the output declares no array constraint; the copy then keeps the input's type.
    std::optional<MLMultiArrayDataType> type;
  };
  std::vector<Route> routes;
  const auto& inputs = description.inputDescriptionsByName;
  for (const auto& [name, d] : description.outputDescriptionsByName) {
    std::string source;
    if (config.is_object() && config.contains("map")) {
      const json& map = config["map"];
      if (!map.is_object()) badConfig("echo", "map is not an object");
      if (map.contains(name)) {
        if (!map[name].is_string()) badConfig("echo", "map entry " + name + " is not an input name");
        source = map[name].get<std::string>();
      }
    }
    // The map comes first, then an input of the same name, then the only input. With inputs a and
    // b and the map {"half": "b"}, output half takes b and output a, which the map leaves out,
    // takes a.
    if (source.empty() && inputs.count(name)) source = name;
    if (source.empty() && inputs.size() == 1) source = inputs.begin()->first;
    // Mapped names are checked here too, so a map pointing at an undeclared input fails the load.
    if (source.empty() || !inputs.count(source)) badConfig("echo", "no input to echo as " + name);
    std::optional<MLMultiArrayDataType> type;
    if (d.multiArrayConstraint) type = d.multiArrayConstraint->dataType;
    routes.push_back({name, source, type});
  }
  return [routes](const MLFeatureProvider& in, MLState*) {
    std::map<std::string, MLFeatureValue> out;
    for (const auto& r : routes) {
      auto value = in.featureValue(r.input);
      // An input the caller did not supply leaves its output out of the answer instead of failing
      // the prediction.
      if (!value) continue;
      const MLMultiArrayPtr& array = value->multiArrayValue();
      // A value that holds no array has nothing to convert and is passed on as it is.
      if (!array) {
        out.emplace(r.output, *value);
        continue;
      }
      out.emplace(r.output, MLFeatureValue::multiArray(copyAs(*array, r.type.value_or(array->dataType()))));
    }
    return out;
  };
}

// Checks and unpacks the whole script at load, so a prediction only picks a step and fills arrays.
ScriptFunction sequenceKernel(const MLModelDescription& description, const json& config) {
  struct Entry {
    std::string name;
    std::vector<int64_t> shape;
    MLMultiArrayDataType type;
    std::vector<double> values;
  };
  // An empty list must be refused: the closure divides by steps.size() and also subtracts 1 from
  // it.
  if (!config.is_object() || !config.contains("outputs") || !config["outputs"].is_array() || config["outputs"].empty())
    badConfig("sequence", "outputs must be a non-empty list");
  bool cycle = false;
  if (config.contains("repeat")) {
    // A value that is not a string equals neither word, so it is refused as well.
    if (config["repeat"] == "cycle") cycle = true;
    else if (config["repeat"] != "last") badConfig("sequence", "repeat must be \"last\" or \"cycle\"");
  }
  std::vector<std::vector<Entry>> steps;
  for (const json& step : config["outputs"]) {
    if (!step.is_object()) badConfig("sequence", "an entry is not an object");
    std::vector<Entry> entries;
    for (const auto& [name, spec] : step.items()) {
      auto declared = description.outputDescriptionsByName.find(name);
      if (declared == description.outputDescriptionsByName.end()) badConfig("sequence", name + " is not an output");
      if (!spec.is_object() || !spec.contains("values") || !spec["values"].is_array())
        badConfig("sequence", name + " has no values");
      Entry e{name, declaredShape(declared->second), declaredType(declared->second, MLMultiArrayDataType::float32), {}};
      // A shape in the entry replaces the declared one for this step only; the data type stays the
      // declared one.
      if (spec.contains("shape")) {
        if (!spec["shape"].is_array()) badConfig("sequence", "shape of " + name + " is not a list");
        e.shape.clear();
        for (const auto& d : spec["shape"]) {
          // The integer test runs first because get would throw the JSON library's own exception
          // on, say, a string. Zero is allowed and calls for an empty list of values.
          if (!d.is_number_integer() || d.get<int64_t>() < 0) badConfig("sequence", "shape of " + name + " is not a shape");
          e.shape.push_back(d.get<int64_t>());
        }
      }
      for (const auto& v : spec["values"]) {
        if (!v.is_number()) badConfig("sequence", "values of " + name + " are not all numbers");
        e.values.push_back(v.get<double>());
      }
      // Shape {2, 1} gives 1 * 2 * 1 = 2, so exactly two values must be listed.
      int64_t count = 1;
      for (int64_t d : e.shape) count *= d;
      if (count != static_cast<int64_t>(e.values.size()))
        badConfig("sequence", name + " holds " + std::to_string(e.values.size()) + " values for " +
                                  std::to_string(count) + " elements");
      entries.push_back(std::move(e));
    }
    steps.push_back(std::move(entries));
  }
  // An atomic cannot be copied, so the shared pointer keeps the closure copyable and makes its
  // copies share one position. Each load makes a new counter and starts at the first step.
  auto counter = std::make_shared<std::atomic<size_t>>(0);
  return [steps = std::move(steps), counter, cycle](const MLFeatureProvider&, MLState*) {
    // fetch_add hands each concurrent call a different k, so no two calls take the same turn.
    size_t k = counter->fetch_add(1);
    // With two steps, calls 0, 1, 2, 3 use steps 0, 1, 0, 1 when cycling and 0, 1, 1, 1 otherwise.
    const auto& step = steps[cycle ? k % steps.size() : std::min(k, steps.size() - 1)];
    std::map<std::string, MLFeatureValue> out;
    for (const auto& e : step) {
      auto array = MLMultiArray::make(e.shape, e.type);
      for (size_t i = 0; i < e.values.size(); ++i) array->setNumber(static_cast<int64_t>(i), e.values[i]);
      out.emplace(e.name, MLFeatureValue::multiArray(std::move(array)));
    }
    return out;
  };
}

ScriptFunction recorderKernel(const MLModelDescription& description, const json& config) {
  if (!config.is_object() || !config.contains("recorder") || !config["recorder"].is_string())
    badConfig("recorder", "recorder must name an input recorder");
  std::string inner = "zeros";
  if (config.contains("kernel")) {
    if (!config["kernel"].is_string()) badConfig("recorder", "kernel is not a name");
    inner = config["kernel"].get<std::string>();
  }
  if (inner == "recorder") badConfig("recorder", "a recorder cannot answer with another recorder");
  // Building the inner kernel now brings its configuration errors out at load. An unknown inner
  // name throws the generic kind, unlike the io errors above.
  ScriptFunction answer = KernelRegistry::make(inner, description, config.value("kernelConfig", json()));
  auto recorder = InputRecorder::named(config["recorder"].get<std::string>());
  return [recorder, answer = std::move(answer)](const MLFeatureProvider& in, MLState* state) {
    // Recording comes first, so the inputs are kept even if the answering kernel throws.
    recorder->record(in);
    return answer(in, state);
  };
}

}  // namespace

MLModel::BackendFactory kernelBackendFactory() {
  return [](MLModelSource& source) -> std::unique_ptr<MLModelBackend> {
    const json& doc = source.document;
    if (!doc.contains("kernel") || !doc["kernel"].is_string())
      throw MLModelError(MLModelError::Kind::io, "Kernel model without a kernel name: " + source.folder.string());
    // Indexing a const JSON object needs the key to exist, hence the contains test; without the
    // key the kernel gets null.
    json config = doc.contains("kernelConfig") ? doc["kernelConfig"] : json();
    return std::make_unique<ScriptedBackend>(
        KernelRegistry::make(doc["kernel"].get<std::string>(), source.description, config));
  };
}

// Models already loaded keep the closure they were built with; a replacement affects later calls
// to make.
void KernelRegistry::registerKernel(const std::string& name, KernelFactory factory) {
  auto& r = kernels();
  std::lock_guard lock(r.mutex);
  r.factories[name] = std::move(factory);
}

bool KernelRegistry::hasKernel(const std::string& name) {
  auto& r = kernels();
  std::lock_guard lock(r.mutex);
  return r.factories.count(name) > 0;
}

ScriptFunction KernelRegistry::make(const std::string& name, const MLModelDescription& description,
                                    const json& config) {
  // The factory is copied under the lock and called after it is released. recorderKernel calls
  // make again from inside its factory, and std::mutex is not recursive, so holding the lock would
  // deadlock.
  KernelFactory factory;
  {
    auto& r = kernels();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) throw MLModelError(MLModelError::Kind::generic, "No kernel named " + name);
    factory = it->second;
  }
  return factory(description, config);
}

// Entries are never removed, so a model and a test that use the same name share one recorder for
// the whole process.
std::shared_ptr<InputRecorder> InputRecorder::named(const std::string& name) {
  static std::mutex mutex;
  static auto* recorders = new std::map<std::string, std::shared_ptr<InputRecorder>>();
  std::lock_guard lock(mutex);
  auto& slot = (*recorders)[name];
  if (!slot) slot = std::make_shared<InputRecorder>();
  return slot;
}

void InputRecorder::record(const MLFeatureProvider& inputs) {
  // The deep copies are made before taking the lock, so large arrays do not hold up other threads.
  // Calls are therefore ordered by when they reach the lock.
  std::map<std::string, MLFeatureValue> copy;
  for (const auto& name : inputs.featureNames()) {
    auto value = inputs.featureValue(name);
    if (!value) continue;
    const MLMultiArrayPtr& array = value->multiArrayValue();
    copy.emplace(name, array ? MLFeatureValue::multiArray(copyAs(*array, array->dataType())) : *value);
  }
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(copy));
}

// Returns a copy of the list, so a caller can walk it while predictions go on recording.
std::vector<std::map<std::string, MLFeatureValue>> InputRecorder::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t InputRecorder::count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

void InputRecorder::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace voxlet::ml
