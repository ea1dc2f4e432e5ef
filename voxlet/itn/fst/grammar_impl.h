// The transducer behind a Grammar. Only the grammar engine's own C++17 sources
// include this header: it brings in the transducer library.
#pragma once

#include <fst/fstlib.h>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst::detail {

struct GrammarData {
  ::fst::StdVectorFst fst;
};

// Makes the transducer library report errors instead of ending the process;
// called before any of its operations runs.
void quiet_transducer_library();

}  // namespace voxlet::itn::fst::detail
