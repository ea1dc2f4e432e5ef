// The TorchScript backend: runs model folders whose document names the
// backend "torchscript" on libtorch, on the CPU.
//
// Such a folder holds, beside its model document, "model.pt": a scripted
// module whose `forward` takes the model's inputs (and, for a stateful model,
// its state buffers) as arguments named like them, and returns a
// Dict[str, Tensor] of named outputs. An entry named like a state is written
// back into that state's buffer instead of becoming an output; a module may
// also update its state arguments in place. When the document carries no
// "metadata", the module's extra file "metadata.json" supplies it.
//
// Inputs reach the module without a copy (tensors over the caller's arrays),
// so a module must never change its inputs in place, only its states;
// outputs come back as arrays over the module's result tensors, converted to
// the element type the document declares, and copied only when they would
// otherwise share memory with an input or a state. One loaded model serves
// concurrent predictions from any number of threads.
//
// libtorch's own thread pools, and the OpenBLAS pool its matrix products run
// on, are process-wide. Engines run several model workers at once, so each
// prediction is kept to a small number of threads: 1 unless
// VOXLET_TORCH_THREADS names another count. Both pools get that count when
// the backend is registered (so other OpenBLAS users of the process run with
// it too), and libtorch's again on each thread's first prediction, since its
// OpenMP setting belongs to the thread that makes it.
#pragma once

namespace voxlet::ml {

// Makes "torchscript" loadable through MLModel::load and sets libtorch's thread
// counts. Safe to call any number of times from any thread.
void registerTorchScriptBackend();

// The intra-op thread count libtorch was given (after registration).
int torchScriptThreadCount();

}  // namespace voxlet::ml
