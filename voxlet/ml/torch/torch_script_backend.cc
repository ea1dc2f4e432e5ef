/*
 * Runs TorchScript modules as model backends on the CPU. Registration fixes the thread counts and
 * then hands openFolder to MLModel as the factory. openFolder loads the module and matches the
 * parameters of its forward method against the document, giving an argument list in schema order.
 * predict walks that list to build the call, then sorts the returned dictionary into state updates
 * and outputs. The caller's arrays are lent to the module without a copy, so their memory ranges
 * are recorded and results that overlap them are cloned.
 */
#include "voxlet/ml/torch/torch_script_backend.h"

#include <ATen/Parallel.h>
#include <cblas.h>
#include <torch/script.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxlet/ml/ml_model.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::ml {
namespace {

constexpr const char* kBackendName = "torchscript";
constexpr const char* kModuleFile = "model.pt";
constexpr const char* kMetadataExtraFile = "metadata.json";

// Written inside the call_once of registration and read without a lock by predictions, so
// registration has to come first. It reads 1 until then.
int threadCountSetting = 1;

c10::ScalarType scalarType(MLMultiArrayDataType type) {
  switch (type) {
    case MLMultiArrayDataType::float32: return c10::kFloat;
    case MLMultiArrayDataType::float16: return c10::kHalf;
    case MLMultiArrayDataType::float64: return c10::kDouble;
    case MLMultiArrayDataType::int32: return c10::kInt;
  }
  // Reached only by a value outside the enumerators.
  return c10::kFloat;
}

// The array type a result tensor becomes when the document declares none.
MLMultiArrayDataType arrayTypeFor(c10::ScalarType type) {
  // The result need not match the tensor's own type: arrayFrom compares the two and converts. A
  // bfloat16 tensor, for example, becomes a float32 array.
  switch (type) {
    case c10::kHalf: return MLMultiArrayDataType::float16;
    case c10::kDouble: return MLMultiArrayDataType::float64;
    case c10::kFloat:
    case c10::kBFloat16: return MLMultiArrayDataType::float32;
    // Integer and bool tensors end up here, int64 included.
    default: return MLMultiArrayDataType::int32;
  }
}

// The first line of a libtorch message, without its backtrace.
std::string torchMessage(const c10::Error& e) {
  std::string text = e.what_without_backtrace();
  auto cut = text.find('\n');
  return cut == std::string::npos ? text : text.substr(0, cut);
}

// Trailing newlines, spaces and quotes go first; otherwise a text ending in a newline would give
// an empty last line. "Traceback\nRuntimeError: negative input\n" gives "RuntimeError: negative
// input".
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '"')) text.pop_back();
  auto cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// A half-open byte range of memory lent by the caller. overlaps tests the tensor's whole storage,
// not just the elements it views, so a slice or transpose of a lent array is recognised too. With
// a range of 100 to 116, a storage of 108 to 124 overlaps and one of 116 to 132 does not.
struct MemoryRange {
  const char* begin;
  const char* end;
  bool overlaps(const at::Tensor& t) const {
    if (!t.has_storage() || t.storage().nbytes() == 0) return false;
    const char* b = static_cast<const char*>(t.storage().data());
    const char* e = b + t.storage().nbytes();
    return b < end && begin < e;
  }
};

// from_blob neither copies nor owns the memory, so the array must outlive the tensor. Strides are
// passed on in elements, which lets the module read padded arrays correctly. The const_cast is
// there because from_blob takes a mutable pointer; state tensors are in fact written through it.
at::Tensor tensorOver(const MLMultiArray& array) {
  return torch::from_blob(const_cast<void*>(array.dataPointer()), array.shape(), array.strides(),
                          torch::TensorOptions().dtype(scalarType(array.dataType())));
}

// Measured by stored elements, not by the shape, so that row padding counts as lent memory.
// Thirty-two stored float16 elements span 64 bytes.
MemoryRange rangeOf(const MLMultiArray& array) {
  const char* begin = static_cast<const char*>(array.dataPointer());
  return {begin, begin + array.storageElementCount() * static_cast<int64_t>(elementSize(array.dataType()))};
}

class TorchScriptBackend final : public MLModelBackend {
 public:
  // One parameter of forward, after the module itself. The name finds the value in the inputs or
  // the state at each prediction; defaultValue is filled only for the kind of that name.
  struct Argument {
    enum class Kind { input, state, defaultValue };
    Kind kind;
    std::string name;
    c10::IValue defaultValue;
  };

  TorchScriptBackend(torch::jit::Module module, std::vector<Argument> arguments, MLModelDescription description,
                     std::string folder)
      : module_(std::move(module)),
        arguments_(std::move(arguments)),
        description_(std::move(description)),
        folder_(std::move(folder)) {}

  // Builds the positional arguments, runs forward and splits the returned dictionary by name:
  // state entries go back into the state's buffers, declared outputs become arrays, and other
  // names are dropped. Errors from libtorch and from the module itself are turned into
  // MLModelError.
  std::map<std::string, MLFeatureValue> predict(const MLFeatureProvider& inputs, MLState* state) const override {
    // OpenMP keeps its thread count per calling thread, and threads started by
    // engines (chunk workers) begin with the default of one per core: give each
    // predicting thread the backend's count once.
    thread_local bool threadCountApplied = false;
    if (!threadCountApplied) {
      at::set_num_threads(threadCountSetting);
      threadCountApplied = true;
    }
    // Stays in force on this thread until predict returns, so it covers the state write-back and
    // output conversion as well as forward. No autograd history is recorded under it.
    c10::InferenceMode inferenceMode;
    std::vector<c10::IValue> stack;
    stack.reserve(arguments_.size());
    std::vector<MemoryRange> borrowed;
    std::map<std::string, at::Tensor> stateTensors;
    for (const auto& arg : arguments_) {
      switch (arg.kind) {
        case Argument::Kind::defaultValue:
          stack.push_back(arg.defaultValue);
          break;
        case Argument::Kind::input:
          stack.push_back(inputValue(inputs, arg.name, borrowed));
          break;
        case Argument::Kind::state: {
          // A null state is fine for a model without states, since this branch is then not
          // reached.
          MLMultiArrayPtr buffer = state ? state->buffer(arg.name) : nullptr;
          if (!buffer)
            throw MLModelError(MLModelError::Kind::parameters,
                               "Model " + folder_ + " needs its state " + arg.name + "; pass a state made by the model");
          at::Tensor t = tensorOver(*buffer);
          borrowed.push_back(rangeOf(*buffer));
          // Kept under its name so the returned dictionary can be matched to it after forward.
          stateTensors[arg.name] = t;
          stack.push_back(t);
          break;
        }
      }
    }

    c10::IValue result;
    try {
      result = module_.forward(std::move(stack));
    } catch (const c10::Error& e) {
      throw MLModelError(MLModelError::Kind::generic, "TorchScript prediction failed for " + folder_ + ": " + torchMessage(e));
    } catch (const std::exception& e) {
      // An exception the module raised itself: its last line names it.
      throw MLModelError(MLModelError::Kind::generic, "TorchScript prediction failed for " + folder_ + ": " + lastLine(e.what()));
    }
    if (!result.isGenericDict())
      throw MLModelError(MLModelError::Kind::generic, "TorchScript model " + folder_ + " returned no dictionary of outputs");

    std::map<std::string, MLFeatureValue> outputs;
    // Copying, reshaping and converting can throw inside libtorch too, for instance when a state
    // entry has the wrong number of elements. The MLModelError thrown in the loop is not a
    // c10::Error and passes through unchanged.
    try {
      for (const auto& entry : result.toGenericDict()) {
        if (!entry.key().isString() || !entry.value().isTensor())
          throw MLModelError(MLModelError::Kind::generic,
                             "TorchScript model " + folder_ + " returned an output that is not a named tensor");
        const std::string& name = entry.key().toStringRef();
        at::Tensor t = entry.value().toTensor();
        if (auto s = stateTensors.find(name); s != stateTensors.end()) {
          // A module that updated its state in place may return the same tensor, and then nothing
          // is left to copy. Otherwise copy_ converts to the buffer's element type, and the
          // reshape accepts another shape with an equal element count: a result of {1, 4} fits a
          // state of {4}.
          if (!t.is_same(s->second)) s->second.copy_(t.reshape(s->second.sizes()));
          continue;
        }
        auto declared = description_.outputDescriptionsByName.find(name);
        if (declared == description_.outputDescriptionsByName.end()) continue;
        outputs.emplace(name, MLFeatureValue::multiArray(arrayFrom(t, declared->second, borrowed)));
      }
    } catch (const c10::Error& e) {
      throw MLModelError(MLModelError::Kind::generic, "TorchScript outputs of " + folder_ + " are unusable: " + torchMessage(e));
    }
    return outputs;
  }

 private:
  static c10::IValue inputValue(const MLFeatureProvider& inputs, const std::string& name,
                                std::vector<MemoryRange>& borrowed) {
    auto value = inputs.featureValue(name);
    // An input the provider lacks is passed as None, which suits a parameter typed Optional; for
    // others forward fails and predict reports it.
    if (!value) return c10::IValue();
    switch (value->type()) {
      case MLFeatureType::multiArray: {
        const MLMultiArrayPtr& array = value->multiArrayValue();
        // Arrays are recorded as lent, while the number and string cases below have no array
        // memory to share. The tensor holds no reference to the array, so the provider must keep
        // it alive until predict returns.
        borrowed.push_back(rangeOf(*array));
        return tensorOver(*array);
      }
      case MLFeatureType::int64: return c10::IValue(value->int64Value());
      case MLFeatureType::doubleValue: return c10::IValue(value->doubleValueOf());
      case MLFeatureType::string: return c10::IValue(value->stringValue());
      case MLFeatureType::invalid: break;
    }
    return c10::IValue();
  }

  // An array over the result tensor, in the declared element type, dense, and
  // never sharing memory with what the caller lent the prediction.
  static MLMultiArrayPtr arrayFrom(at::Tensor t, const MLFeatureDescription& declared,
                                   const std::vector<MemoryRange>& borrowed) {
    MLMultiArrayDataType type = declared.multiArrayConstraint ? declared.multiArrayConstraint->dataType
                                                              : arrayTypeFor(t.scalar_type());
    t = t.detach();
    if (t.scalar_type() != scalarType(type)) {
      // A change of type allocates new memory, so no overlap check is needed here. The conversion
      // may keep a permuted layout, hence contiguous afterwards.
      t = t.to(scalarType(type)).contiguous();
    } else {
      bool aliased = false;
      for (const auto& range : borrowed) aliased = aliased || range.overlaps(t);
      // An identity module that returns its input lands here. The clone separates the memory and
      // makes the layout dense in one step.
      if (aliased) t = t.clone(at::MemoryFormat::Contiguous);
      else if (!t.is_contiguous()) t = t.contiguous();
    }
    std::vector<int64_t> shape(t.sizes().begin(), t.sizes().end());
    std::vector<int64_t> strides(t.strides().begin(), t.strides().end());
    // The deleter's work is done by its capture: the lambda holds a handle on the tensor, which
    // keeps the result memory alive for as long as the array keeps the deleter.
    return MLMultiArray::wrap(t.data_ptr(), std::move(shape), type, std::move(strides), [t](void*) {});
  }

  // Module::forward is not a const method while predict is, hence mutable. Concurrent predictions
  // run on this one module without a lock.
  mutable torch::jit::Module module_;
  std::vector<Argument> arguments_;
  MLModelDescription description_;
  std::string folder_;
};

// Loads the module and settles at load time how each forward parameter is fed, so a mismatch
// between module and document shows here and not at the first prediction. The failures it raises
// itself are of kind io and name the folder or the module file.
std::unique_ptr<MLModelBackend> openFolder(MLModelSource& source) {
  const std::string folder = source.folder.string();
  const auto modulePath = source.folder / kModuleFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(modulePath, ec))
    throw MLModelError(MLModelError::Kind::io, "TorchScript model folder has no " + std::string(kModuleFile) + ": " + folder);

  // The loader fills in the extra files whose names are already keys, so the entry must exist
  // before the call. It stays empty when the archive has no such file.
  std::unordered_map<std::string, std::string> extra{{kMetadataExtraFile, ""}};
  torch::jit::Module module;
  try {
    module = torch::jit::load(modulePath.string(), c10::Device(c10::kCPU), extra);
  } catch (const c10::Error& e) {
    throw MLModelError(MLModelError::Kind::io, "Cannot read TorchScript model " + modulePath.string() + ": " + torchMessage(e));
  } catch (const std::exception& e) {
    throw MLModelError(MLModelError::Kind::io, "Cannot read TorchScript model " + modulePath.string() + ": " + e.what());
  }
  // Switches layers such as dropout and batch normalisation to their inference behaviour.
  module.eval();

  if (!source.document.contains("metadata") && !extra[kMetadataExtraFile].empty()) {
    auto parsed = nlohmann::json::parse(extra[kMetadataExtraFile], nullptr, false);
    if (parsed.is_discarded())
      throw MLModelError(MLModelError::Kind::io, "TorchScript model " + folder + " carries unreadable metadata");
    // The parsed object is wrapped under a "metadata" key so that fromJson can read it like a
    // document; just the metadata is taken from the result.
    source.description.metadata = MLModelDescription::fromJson(nlohmann::json{{"metadata", parsed}}).metadata;
  }

  auto method = module.find_method("forward");
  if (!method) throw MLModelError(MLModelError::Kind::io, "TorchScript model " + folder + " has no forward method");
  const auto& schemaArgs = method->function().getSchema().arguments();
  std::vector<TorchScriptBackend::Argument> arguments;
  std::set<std::string> taken;
  for (size_t i = 1; i < schemaArgs.size(); ++i) {  // argument 0 is the module itself
    const auto& a = schemaArgs[i];
    using Kind = TorchScriptBackend::Argument::Kind;
    // The order decides: an input or state of the document wins over a default of the same
    // parameter. For forward(x, total, gain=1.0) with input x and state total, the list becomes
    // input x, state total, default gain. A parameter that matches nothing stops the load.
    if (source.description.inputDescriptionsByName.count(a.name())) {
      arguments.push_back({Kind::input, a.name(), {}});
    } else if (source.description.stateDescriptionsByName.count(a.name())) {
      arguments.push_back({Kind::state, a.name(), {}});
    } else if (a.default_value()) {
      arguments.push_back({Kind::defaultValue, a.name(), *a.default_value()});
    } else {
      throw MLModelError(MLModelError::Kind::io, "TorchScript model " + folder + " takes an argument " + a.name() +
                                                     " that is neither an input nor a state of its document");
    }
    taken.insert(a.name());
  }
  // The reverse check: without it, a document input that forward does not take would be ignored
  // silently in each prediction.
  for (const auto& [name, d] : source.description.inputDescriptionsByName)
    if (!taken.count(name))
      throw MLModelError(MLModelError::Kind::io, "TorchScript model " + folder + " does not take its input " + name);

  // The compute settings are logged for information; the module was already placed on the CPU by
  // the load above.
  componentLogger<"TorchScriptBackend">().info(
      "Loaded TorchScript model " + folder + " (computeUnits=" +
      std::string(computeUnitsName(source.configuration.computeUnits)) + ", allowLowPrecisionAccumulationOnGPU=" +
      (source.configuration.allowLowPrecisionAccumulationOnGPU ? "true" : "false") + ") on the CPU");
  // The description is passed after the metadata step, so it includes what the module supplied.
  return std::make_unique<TorchScriptBackend>(std::move(module), std::move(arguments), source.description, folder);
}

}  // namespace

void registerTorchScriptBackend() {
  // Callers that arrive while the first one is still inside wait for it, so the backend is
  // registered once any call returns.
  static std::once_flag once;
  std::call_once(once, [] {
    int threads = 1;
    if (const char* text = std::getenv("VOXLET_TORCH_THREADS")) {
      char* end = nullptr;
      long n = std::strtol(text, &end, 10);
      // The whole text must be a number: "4" gives 4, while an empty text, "4x", "0" and "300" are
      // reported and leave 1.
      if (end != text && *end == '\0' && n >= 1 && n <= 256) threads = static_cast<int>(n);
      else
        componentLogger<"TorchScriptBackend">().warning(std::string("Ignoring VOXLET_TORCH_THREADS=") + text +
                                                        "; expected a count from 1 to 256");
    }
    at::set_num_threads(threads);
    // libtorch hands its matrix products to OpenBLAS, whose own pool would
    // otherwise start one thread per core under every concurrent prediction.
    openblas_set_num_threads(threads);
    try {
      at::set_num_interop_threads(1);
    } catch (const c10::Error&) {
      // Someone ran inter-op work first; its pool size stays.
    }
    // Read back from libtorch, so predictions and the log use the count it actually took.
    threadCountSetting = at::get_num_threads();
    componentLogger<"TorchScriptBackend">().info("TorchScript backend runs each prediction on " +
                                                 std::to_string(threadCountSetting) + " thread(s) (OpenBLAS " +
                                                 std::to_string(openblas_get_num_threads()) + ")");
    // Comes last, so the counts are in place before a folder can be opened under this name.
    MLModel::registerBackend(kBackendName, openFolder);
  });
}

int torchScriptThreadCount() { return threadCountSetting; }

}  // namespace voxlet::ml
