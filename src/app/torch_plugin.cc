// The speech models' TorchScript backend as a module the program loads
// when a model first needs it: libtorch takes about half a second to load,
// which the window does not wait for, and its teardown at exit takes
// longer, which a studio that loads no model does not pay. The module's
// calls into the speech package bind to the program's own copy (the program
// exports its symbols), so the backend registers where the program's model
// loading looks, in place of the program's stand-in.
#include "voxlet/ml/torch/torch_script_backend.h"

extern "C" __attribute__((visibility("default"))) void corvel_register_torch() {
  voxlet::ml::registerTorchScriptBackend();
}
