// The transducer behind a Grammar. Only the grammar engine's own C++17 sources
// include this header: it brings in the transducer library.
#pragma once

#include <fst/fstlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voxlet/itn/fst/grammar.h"

namespace voxlet::itn::fst::detail {

// The transducer in the flat form the search reads: per state a range of
// arcs sorted by input label (empty labels first), so the arcs that read a
// given byte are found by binary search. A stored grammar is read straight
// into it, with no copy in the transducer library's own form: for the
// largest grammars that copy and its per-state allocations were most of the
// time and memory of a language's first use.
//
// A chain of states that each only pass on to the next one (one arc, reading
// nothing, costing nothing, not final) is skipped: an arc into it goes to the
// chain's end and writes the whole chain's output. A class's tags are such
// chains, and the search would otherwise make a node for every byte of them.
struct FlatArc {
  int32_t ilabel;
  int32_t olabel;  // 0: nothing; 1 to 255: that byte; kPiece + i: pieces[i]
  float weight;
  int32_t next;
};
// The stored form's arc, byte for byte (read in one piece).
static_assert(sizeof(FlatArc) == 16 && offsetof(FlatArc, weight) == 8 && offsetof(FlatArc, next) == 12);
inline constexpr int32_t kPiece = 256;

struct GrammarData {
  int32_t start = -1;           // -1: no start state
  std::vector<uint32_t> first;  // arcs of state s: [first[s], first[s + 1])
  std::vector<FlatArc> arcs;
  std::vector<uint32_t> reading;  // the first arc of state s that reads a byte
  std::vector<float> finals;    // +inf: not final
  // Per state, what its arcs read, for the search to skip states that cannot
  // go on: bit 63 is set when an arc reads nothing, bit b % 63 when an arc
  // reads byte b (so a set bit may be shared, a clear bit is certain).
  std::vector<uint64_t> reads;
  // The same over every state reachable by arcs that read nothing (the state
  // itself included): the bytes any of them reads, and bit 63 when one of
  // them is final. A node whose state cannot read the next byte this way,
  // nor end the text, is on no accepting path: its chains of output-only
  // arcs need not be followed at all.
  std::vector<uint64_t> reach;
  // The outputs of more than one byte (pieces), laid end to end, and where
  // each ends.
  std::vector<uint32_t> piece_ends;
  std::string piece_chars;

  // The arrays the search reads: the vectors above, or a ready image's, read
  // in place where the image lies (the vectors then stay empty).
  struct Arrays {
    std::size_t states = 0, arcs = 0, pieces = 0;
    const uint32_t* first = nullptr;
    const FlatArc* arc = nullptr;
    const uint32_t* reading = nullptr;
    const float* finals = nullptr;
    const uint64_t* reads = nullptr;
    const uint64_t* reach = nullptr;
    const uint32_t* piece_ends = nullptr;
    const char* piece_chars = nullptr;
  } view;
  // What holds a ready image's bytes while the grammar lives: a mapping of
  // its file, or a copy in memory.
  std::shared_ptr<const void> image;
  std::size_t image_size = 0;

  // Output piece `i` (an arc's olabel minus kPiece).
  std::string_view piece(std::size_t i) const {
    const uint32_t from = i == 0 ? 0 : view.piece_ends[i - 1];
    return std::string_view(view.piece_chars + from, view.piece_ends[i] - from);
  }

  // Points `view` at the vectors.
  void point_at_vectors() {
    view = Arrays{finals.size(),   arcs.size(),  piece_ends.size(), first.data(), arcs.data(),      reading.data(),
                  finals.data(),   reads.data(), reach.data(),      piece_ends.data(), piece_chars.data()};
  }

  static uint64_t read_bit(int32_t ilabel) {
    return ilabel == 0 ? uint64_t{1} << 63 : uint64_t{1} << (static_cast<uint32_t>(ilabel) % 63);
  }

  // Completes the flat form once `start`, `first`, `arcs` (each state's
  // sorted by input label) and `finals` hold the transducer: what each state
  // reads, the chains skipped, and the closure over empty arcs.
  void link();
};

// What a ready image holds before its arrays, in the byte order of the
// machine the library is built for (the image is built with the library).
// The arrays follow in the order of their alignment, widest first, so that
// each starts aligned where the image starts on a page: per state what it
// and its closure read (8 bytes each), the arcs (16), per state its first arc
// and first reading arc and its final weight (4), where each piece ends (4),
// the pieces' bytes. Last comes the sum (ready_sum) of everything before it,
// 8 bytes.
struct ReadyHeader {
  char magic[8];
  uint32_t version;
  int32_t start;
  uint64_t states, arcs, pieces, piece_bytes;
};
static_assert(sizeof(ReadyHeader) == 48);
inline constexpr char kReadyMagic[8] = {'V', 'X', 'R', 'E', 'A', 'D', 'Y', '3'};
inline constexpr uint32_t kReadyVersion = 3;

// The bytes of a ready image whose header says `h`, before its sum.
inline uint64_t ready_bytes(const ReadyHeader& h) {
  return sizeof h + h.states * 16 + h.arcs * sizeof(FlatArc) + (h.states + 1) * 4 + h.states * 8 + h.pieces * 4 +
         h.piece_bytes;
}

// `decode`'s grammar; a GrammarError ends the process with its text (the
// library's own constant data cannot be wrong in a shipped build).
Grammar or_end_the_process(Grammar (*decode)(const unsigned char*, std::size_t), const unsigned char* bytes,
                           std::size_t size);

// Makes the transducer library report errors instead of ending the process;
// called before any of its operations runs.
void quiet_transducer_library();

}  // namespace voxlet::itn::fst::detail
