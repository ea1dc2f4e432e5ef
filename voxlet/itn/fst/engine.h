// Transducer application: runs one grammar over one text and gives the output
// of its best (least total weight) accepting path.
//
// The composition of the text with the grammar is built lazily, as the search
// reaches it, and searched to the end: a first-found path is never taken for
// the best one. Pure apart from a per-thread scratch array: the grammar is
// only read, so any number of threads may apply the same grammar at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst::engine {

// Nothing when the grammar does not accept the whole text, when its best path
// writes nothing, or when the transducer library reports an error. Output bytes
// that are not UTF-8 come back as U+FFFD. Among best paths of equal weight the
// one whose final state the search reached first wins.
// Cycles are searched to the end (a path through a cycle of weight zero or
// more is never better); a grammar with a cycle of negative weight reachable
// from the text gives nothing.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text);

}  // namespace voxlet::itn::fst::engine
