#include "voxlet/itn/fst/engine.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "voxlet/itn/fst/grammar_impl.h"

namespace voxlet::itn::fst::engine {

namespace {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string repair_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    uint32_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t ok = 0;
    if (len != 0) {
      ok = 1;
      while (ok < len && i + ok < n) {
        unsigned char t = p[i + ok];
        uint32_t l = ok == 1 ? lo : 0x80, h = ok == 1 ? hi : 0xBF;
        if (t < l || t > h) break;
        ++ok;
      }
    }
    if (len != 0 && ok == len) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += ok == 0 ? 1 : ok;  // a maximal prefix of a sequence counts once
    }
  }
  return out;
}

// A node of the search is a (position in the text, grammar state) pair. What
// the back-trace needs of it is kept for the whole search; what the search
// needs only while the node's layer is being made is kept per layer.
struct Back {
  int32_t pred;    // node reached from, -1 for the start
  int32_t olabel;  // output label of the arc from pred
};

struct Live {
  int32_t state;
  float dist;
  uint32_t improvements;
  bool queued;
};

// Scratch space of one thread's searches, kept between calls so that a call
// does not clear an array as large as the grammar nor grow its arrays anew.
// A layer holds each grammar state at most once, so the layers and the queue
// need room for as many nodes as the grammar has states, and the back-trace
// grows by at most that much per layer: the loops write without checks.
struct Scratch {
  // Grammar state -> stamp of its node in the layer being made. Stamps are
  // node numbers counted over all of the thread's searches, from 1, so a
  // stamp older than the layer's first (0 included) is no node of it, and
  // nothing is ever cleared.
  //
  // The arrays below are as large as the grammar, tens of megabytes for the
  // largest, yet a search touches few of their pages. They are therefore
  // taken as the system gives fresh memory, already zero and not yet
  // backed: filling them first (the slots with a mark, the nodes with
  // zeros) made the first call of a language fault in and write all of it,
  // most of that call's time.
  std::unique_ptr<int64_t[], void (*)(void*)> slot{nullptr, std::free};
  std::size_t slot_room = 0;
  int64_t stamp = 1;  // stamp of the current search's node 0
  // The back-trace of every node made. A sentence makes a few hundred nodes
  // per byte; growing them anew for every call (copying, and faulting in
  // fresh memory) took more than half of a long text's time, so the memory
  // is kept for the thread's next search, but no more than a long sentence
  // needs (kKeptNodes): one long text must not leave every thread that ever
  // read one holding its largest back-trace.
  std::unique_ptr<Back[]> back;
  std::size_t back_room = 0;
  // The nodes of the current and of the next layer; a layer's nodes are made
  // one after another, so a node's place here is its number less the
  // layer's first.
  std::unique_ptr<Live[]> layer, next_layer;
  std::unique_ptr<int32_t[]> queue;  // places in `layer`, a ring
  std::size_t layer_room = 0;
  std::size_t text_bytes = 0;  // of the current search, for its error

  void fit(std::size_t n_states) {
    if (slot_room < n_states) {
      // Zero is older than every stamp: the new slots hold no node.
      slot.reset(static_cast<int64_t*>(std::calloc(n_states, sizeof(int64_t))));
      if (slot == nullptr) throw std::bad_alloc();
      slot_room = n_states;
    }
    if (layer_room < n_states) {
      // Written before they are read: left as they come.
      layer.reset(new Live[n_states]);
      next_layer.reset(new Live[n_states]);
      queue.reset(new int32_t[n_states]);
      layer_room = n_states;
    }
  }
  // Room for `more` nodes after the first `used`; no more than `max` in all.
  void reserve_back(std::size_t used, std::size_t more, std::size_t max) {
    if (used + more > max) {
      throw TextTooLong("a text of " + std::to_string(text_bytes) + " bytes needs more than " + std::to_string(max) +
                        " search nodes; the grammars read it only in shorter pieces");
    }
    if (used + more <= back_room) return;
    const std::size_t room = std::max(back_room * 2, used + more);
    std::unique_ptr<Back[]> grown(new Back[room]);  // written before it is read
    std::copy(back.get(), back.get() + used, grown.get());
    back = std::move(grown);
    back_room = room;
  }
};
constexpr std::size_t kKeptNodes = std::size_t{1} << 20;  // 8 MiB

Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The composition of the text's linear acceptor with the grammar, searched
// as it is built: nodes are (position in the text, grammar state) pairs,
// made layer by layer in the order of the text, so a layer's arcs that read
// nothing are relaxed until nothing improves (cycles that write output
// without reading input included) before any arc reads the next byte. The
// result is the least-weight accepting path; among equal totals the final
// node made first wins.
//
// A node is made only when its state can go on from its position: it, or a
// state it reaches by arcs that read nothing, reads the text's next byte, or
// the text ends there and one of them is final. The others can be on no
// accepting path, and every node they would lead to is one of the others
// too, so leaving them out changes neither the best path nor which of equal
// paths wins. A class's tags are written before it reads its first byte:
// without this, every token start would follow the tag chains of every
// class.
class Search {
 public:
  Search(const detail::GrammarData& g, std::string_view text, std::size_t max_nodes, Scratch& scratch)
      : g_(g),
        text_(text),
        // Node numbers are 32-bit: no search makes more than they can count.
        max_nodes_(std::min<std::size_t>(max_nodes, std::numeric_limits<int32_t>::max())),
        n_states_(g.view.states),
        scratch_(scratch) {}

  // However the search ends (a text too long included), its stamps are
  // spent, and a back-trace grown past what is kept is given back.
  ~Search() {
    scratch_.stamp += static_cast<int64_t>(n_back_);
    if (scratch_.back_room > kKeptNodes) {
      scratch_.back.reset();
      scratch_.back_room = 0;
    }
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  std::optional<std::string> run() {
    const int32_t start = g_.start;
    if (start < 0 || n_states_ == 0) return std::nullopt;
    begin(start);
    for (std::size_t pos = 0;; ++pos) {
      if (!close_layer(pos)) return std::nullopt;
      if (pos == text_.size()) break;
      read_byte(pos);
      if (n_layer_ == 0) return std::nullopt;
    }
    const int64_t best = best_final();
    if (best < 0) return std::nullopt;
    return output_of(best);
  }

 private:
  static constexpr uint64_t kReadsNothing = uint64_t{1} << 63;

  // The first layer: the start state alone, before anything is read.
  void begin(int32_t start) {
    scratch_.fit(n_states_);
    scratch_.text_bytes = text_.size();
    stamp_ = scratch_.stamp;
    slots_ = scratch_.slot.get();
    queue_ = scratch_.queue.get();
    layer_ = scratch_.layer.get();
    next_layer_ = scratch_.next_layer.get();
    reserve(0);
    back_[n_back_++] = {-1, 0};
    layer_[n_layer_++] = {start, 0.0f, 0, false};
    slots_[start] = stamp_;
  }

  // Room in the back-trace for a layer after the first `used` nodes.
  void reserve(std::size_t used) {
    scratch_.reserve_back(used, n_states_, max_nodes_);
    back_ = scratch_.back.get();
  }

  // What a node that has read `pos` bytes must be able to do next, through
  // arcs that read nothing if need be, to go on: read the next byte, or at
  // the end be final.
  uint64_t going_on_bits(std::size_t pos) const {
    return pos < text_.size() ? detail::GrammarData::read_bit(static_cast<unsigned char>(text_[pos])) : kReadsNothing;
  }

  // Creates or improves the node of grammar state a.next in the layer `into`
  // (whose nodes are numbered from `base` and go on with `bits`); false when
  // a cycle of negative weight leaves no best path.
  __attribute__((always_inline)) bool relax(int32_t from, float from_dist, const detail::FlatArc& a, Live* into,
                                            std::size_t& n_into, std::size_t base, uint64_t bits, bool enqueue) {
    const float cand = from_dist + a.weight;
    int64_t& slot = slots_[a.next];
    std::size_t at;
    if (slot < stamp_ + static_cast<int64_t>(base)) {
      if ((reach_[a.next] & bits) == 0) return true;
      slot = stamp_ + static_cast<int64_t>(n_back_);
      back_[n_back_++] = {from, a.olabel};
      at = n_into++;
      into[at] = {a.next, cand, 0, false};
    } else {
      const auto node = static_cast<std::size_t>(slot - stamp_);
      at = node - base;
      Live& v = into[at];
      if (!(cand < v.dist)) return true;
      v.dist = cand;
      back_[node] = {from, a.olabel};
      // More improvements than there are states can only come from a cycle
      // of negative weight: there is no best path then.
      if (++v.improvements > n_states_ + 1) return false;
    }
    if (enqueue) push(at);
    return true;
  }

  // Queues a node of the current layer whose arcs that read nothing are to
  // be followed (again).
  void push(std::size_t at) {
    Live& v = layer_[at];
    if (v.queued) return;
    v.queued = true;
    std::size_t tail = q_head_ + q_size_++;
    if (tail >= n_states_) tail -= n_states_;
    queue_[tail] = static_cast<int32_t>(at);
  }

  // Follows the arcs that read nothing from the layer of position `pos`
  // until nothing improves; false when there is no best path.
  bool close_layer(std::size_t pos) {
    int32_t* const queue = queue_;
    q_head_ = 0;
    q_size_ = 0;
    const uint64_t bits = going_on_bits(pos);
    for (std::size_t i = 0; i < n_layer_; ++i) {
      layer_[i].queued = true;
      queue[q_size_++] = static_cast<int32_t>(i);
    }
    while (q_size_ > 0) {
      const auto at = static_cast<std::size_t>(queue[q_head_]);
      if (++q_head_ == n_states_) q_head_ = 0;
      --q_size_;
      layer_[at].queued = false;
      const auto q = static_cast<std::size_t>(layer_[at].state);
      if ((reads_[q] & kReadsNothing) == 0) continue;
      const float dist = layer_[at].dist;
      const auto id = static_cast<int32_t>(base_ + at);
      const detail::FlatArc* const e = arcs_ + reading_[q];
      for (const detail::FlatArc* it = arcs_ + first_[q]; it != e; ++it) {
        if (!relax(id, dist, *it, layer_, n_layer_, base_, bits, true)) return false;
      }
    }
    return true;
  }

  // Follows the arcs that read the byte at `pos` into the next layer, which
  // then becomes the current one.
  void read_byte(std::size_t pos) {
    std::size_t n_next = 0;
    const std::size_t next_base = n_back_;
    reserve(n_back_);
    const int32_t byte = static_cast<unsigned char>(text_[pos]);
    const uint64_t byte_bit = detail::GrammarData::read_bit(byte);
    const uint64_t next_bits = going_on_bits(pos + 1);
    for (std::size_t at = 0; at < n_layer_; ++at) {
      const auto q = static_cast<std::size_t>(layer_[at].state);
      if ((reads_[q] & byte_bit) == 0) continue;
      const detail::FlatArc* b = arcs_ + reading_[q];
      const detail::FlatArc* e = arcs_ + first_[q + 1];
      const detail::FlatArc* it =
          std::lower_bound(b, e, byte, [](const detail::FlatArc& a, int32_t l) { return a.ilabel < l; });
      const float dist = layer_[at].dist;
      const auto id = static_cast<int32_t>(base_ + at);
      for (; it != e && it->ilabel == byte; ++it) relax(id, dist, *it, next_layer_, n_next, next_base, next_bits, false);
    }
    std::swap(layer_, next_layer_);
    n_layer_ = n_next;
    base_ = next_base;
  }

  // The node of the last layer with the least total weight, -1 for none;
  // among equal totals the one made first.
  int64_t best_final() const {
    int64_t best = -1;
    float best_total = std::numeric_limits<float>::infinity();
    for (std::size_t at = 0; at < n_layer_; ++at) {
      const Live& v = layer_[at];
      const float total = v.dist + g_.view.finals[static_cast<std::size_t>(v.state)];
      if (total < best_total) {
        best_total = total;
        best = static_cast<int64_t>(base_ + at);
      }
    }
    return best;
  }

  // What the path to node `best` writes; nothing when it writes nothing.
  std::optional<std::string> output_of(int64_t best) const {
    std::string bytes;
    for (int64_t u = best; back_[u].pred >= 0; u = back_[u].pred) {
      const int32_t o = back_[u].olabel;
      if (o >= detail::kPiece) {
        const std::string_view piece = g_.piece(static_cast<std::size_t>(o - detail::kPiece));
        bytes.append(piece.rbegin(), piece.rend());
      } else if (o != 0) {
        bytes.push_back(static_cast<char>(o));
      }
    }
    std::reverse(bytes.begin(), bytes.end());
    if (bytes.empty()) return std::nullopt;
    return repair_utf8(bytes);
  }

  const detail::GrammarData& g_;
  // The grammar's arrays, read in the inner loops.
  const uint64_t* const reads_ = g_.view.reads;
  const uint64_t* const reach_ = g_.view.reach;
  const detail::FlatArc* const arcs_ = g_.view.arc;
  const uint32_t* const first_ = g_.view.first;
  const uint32_t* const reading_ = g_.view.reading;
  const std::string_view text_;
  const std::size_t max_nodes_;
  const std::size_t n_states_;
  Scratch& scratch_;
  int64_t stamp_ = 0;         // the stamp of this search's node 0
  int64_t* slots_ = nullptr;  // scratch_.slot
  int32_t* queue_ = nullptr;  // scratch_.queue
  Back* back_ = nullptr;      // scratch_.back, read again whenever it may grow
  std::size_t n_back_ = 0;    // nodes made
  Live* layer_ = nullptr;     // the current layer, numbered from base_
  Live* next_layer_ = nullptr;
  std::size_t n_layer_ = 0, base_ = 0;
  std::size_t q_head_ = 0, q_size_ = 0;  // the queue of close_layer
};

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text, std::size_t max_nodes) {
  Search search(grammar.data(), text, max_nodes, thread_scratch());
  return search.run();
}

std::size_t kept_scratch_bytes() {
  const Scratch& s = thread_scratch();
  return s.slot_room * sizeof(int64_t) + s.back_room * sizeof(Back) +
         s.layer_room * (2 * sizeof(Live) + sizeof(int32_t));
}

}  // namespace voxlet::itn::fst::engine
