// Transducer application: runs one grammar over one text and gives the output
// of its best (least total weight) accepting path.
//
// The composition of the text with the grammar is built lazily, as the search
// reaches it, and searched to the end: a first-found path is never taken for
// the best one. Pure apart from a per-thread scratch array: the grammar is
// only read, so any number of threads may apply the same grammar at once. The
// scratch a thread keeps between calls is what a long sentence needs; a call
// that needed more gives the rest back when it ends.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst {

// A text too long to be read in one search: the grammars read long texts
// sentence by sentence, so this is one sentence (or a text with no place to
// split it) longer than they read at once. `what()` says how long it was.
class TextTooLong : public std::length_error {
 public:
  using std::length_error::length_error;
};

}  // namespace voxlet::itn::fst

namespace voxlet::itn::fst::engine {

// The most search nodes one call may make: each node is a place in the text
// and a grammar state, numbered in 32 bits and kept for the back-trace (8
// bytes each), so this bounds a call's memory at 512 MiB.
inline constexpr std::size_t kMaxNodes = std::size_t{1} << 26;

// Nothing when the grammar does not accept the whole text, when its best path
// writes nothing, or when the transducer library reports an error. Output bytes
// that are not UTF-8 come back as U+FFFD. Among best paths of equal weight the
// one whose final state the search reached first wins.
// Cycles are searched to the end (a path through a cycle of weight zero or
// more is never better); a grammar with a cycle of negative weight reachable
// from the text gives nothing.
// A text whose search would make more than `max_nodes` nodes throws
// TextTooLong; nothing is kept of it.
std::optional<std::string> apply(const Grammar& grammar, std::string_view text,
                                 std::size_t max_nodes = kMaxNodes);

// The bytes of scratch the calling thread keeps between calls (its arrays
// sized by the largest grammar it applied, and the back-trace kept for the
// next text).
std::size_t kept_scratch_bytes();

}  // namespace voxlet::itn::fst::engine
