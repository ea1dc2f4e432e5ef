// The transducer behind a Grammar. Only the grammar engine's own C++17 sources
// include this header: it brings in the transducer library.
#pragma once

#include <fst/fstlib.h>

#include <cstdint>
#include <vector>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst::detail {

// The transducer, and a flat copy of its arcs that the search reads: per
// state a range of arcs sorted by input label (empty labels first), so the
// arcs that read a given byte are found by binary search without going
// through the library's iterators.
struct FlatArc {
  int32_t ilabel;
  int32_t olabel;
  float weight;
  int32_t next;
};

struct GrammarData {
  ::fst::StdVectorFst fst;
  std::vector<uint32_t> first;  // arcs of state s: [first[s], first[s + 1])
  std::vector<FlatArc> arcs;
  std::vector<float> finals;    // +inf: not final

  // Fills the flat copy from `fst`, whose arcs are sorted by input label.
  void flatten();
};

// Makes the transducer library report errors instead of ending the process;
// called before any of its operations runs.
void quiet_transducer_library();

}  // namespace voxlet::itn::fst::detail
