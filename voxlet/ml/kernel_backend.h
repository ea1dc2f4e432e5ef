// The kernel backend: model folders whose outputs come from small
// deterministic C++ kernels chosen and configured by the model document.
//
// A folder's document says "backend": "kernel", "kernel": "<name>" and may
// carry "kernelConfig" (any JSON the kernel reads). Such folders need no
// weights, so a test can publish them on a loopback model hub, download them
// into the cache and load them exactly as a real model is loaded. Kernels are
// registered by name, process-wide; engine tests add their own beside the
// built-in ones:
//
//   "noop"      returns no outputs (for models that declare none).
//   "zeros"     every declared output zero-filled in its declared shape and type.
//   "echo"      each output is a copy of an input, converted to the output's
//               declared type: kernelConfig {"map": {"<output>": "<input>"}};
//               without a map, the input of the same name, or the only input.
//   "sequence"  a scripted sequence of outputs, one entry per prediction:
//               kernelConfig {"outputs": [{"<output>": {"values": [...],
//               "shape": [...]}}, ...], "repeat": "last" | "cycle"}; the shape
//               defaults to the declared one, "last" (the default) keeps
//               answering with the final entry.
//   "recorder"  keeps a copy of every prediction's inputs in the InputRecorder
//               named by kernelConfig "recorder", then answers with the kernel
//               named by "kernel" (default "zeros") configured by its own
//               "kernelConfig".
//
// Kernels are called from any number of threads at once and must be safe for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "voxlet/ml/ml_model.h"
#include "voxlet/ml/scripted_backend.h"

namespace voxlet::ml {

// What a kernel is made from: the model's description and its kernelConfig
// (null when the document has none). Throws MLModelError(io) for a config it
// cannot use.
using KernelFactory = std::function<ScriptFunction(const MLModelDescription& description,
                                                   const nlohmann::json& config)>;

class KernelRegistry {
 public:
  // Registers (or replaces) a kernel; the built-in ones are always present.
  static void registerKernel(const std::string& name, KernelFactory factory);
  static bool hasKernel(const std::string& name);
  // The kernel built for a description and config; throws MLModelError(generic)
  // for an unknown name.
  static ScriptFunction make(const std::string& name, const MLModelDescription& description,
                             const nlohmann::json& config);
};

// The factory MLModel registers under the backend name "kernel".
MLModel::BackendFactory kernelBackendFactory();

// The inputs a "recorder" kernel saw, one map per prediction in arrival order.
// Arrays are deep copies, so callers may reuse theirs.
class InputRecorder {
 public:
  // The process-wide recorder of that name, made on first use.
  static std::shared_ptr<InputRecorder> named(const std::string& name);

  void record(const MLFeatureProvider& inputs);
  std::vector<std::map<std::string, MLFeatureValue>> calls() const;
  size_t count() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::map<std::string, MLFeatureValue>> calls_;
};

}  // namespace voxlet::ml
