#include "voxlet/itn/fst/engine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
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
struct Scratch {
  std::vector<int32_t> slot;     // grammar state -> node of the layer being made, or -1
  std::vector<int32_t> touched;  // grammar states whose slot is set
  // The back-trace of every node made. A page of text makes a few hundred
  // nodes per byte; growing them anew for every call (copying, and faulting
  // in fresh memory) took more than half of a long text's time, so the
  // memory is kept for the thread's next search, up to kKeptNodes.
  std::vector<Back> back;
  // The nodes of the current and of the next layer; a layer's nodes are made
  // one after another, so a node's place here is its number less the
  // layer's first.
  std::vector<Live> layer, next_layer;
  std::vector<int32_t> queue;  // places in `layer`, first in first out from `head`
};
constexpr std::size_t kKeptNodes = std::size_t{1} << 23;  // 64 MiB

// The composition of the text's linear acceptor with the grammar, searched
// as it is built: nodes are (position in the text, grammar state) pairs,
// made layer by layer in the order of the text, so a layer's arcs that read
// nothing are relaxed until nothing improves (cycles that write output
// without reading input included) before any arc reads the next byte. The
// result is the least-weight accepting path; among equal totals the final
// node made first wins.
//
// A node is made only when its state can go on from its position: an arc of
// it reads nothing or reads the text's next byte, or the text ends there and
// the state is final. The others can be on no accepting path and would
// relax nothing, so leaving them out changes neither the best path nor which
// of equal paths wins; most of what the arcs reach is such a dead end.
std::optional<std::string> search(const detail::GrammarData& g, std::string_view text) {
  const int32_t start = g.fst.Start();
  const auto n_states = static_cast<std::size_t>(g.finals.size());
  if (start < 0 || n_states == 0) return std::nullopt;
  thread_local Scratch scratch;
  if (scratch.slot.size() < n_states) scratch.slot.assign(n_states, -1);

  std::vector<Back>& back = scratch.back;
  back.clear();
  struct Trim {
    std::vector<Back>& v;
    ~Trim() {
      if (v.capacity() > kKeptNodes) std::vector<Back>().swap(v);
    }
  } trim{back};
  std::vector<Live>& layer = scratch.layer;
  std::vector<Live>& next_layer = scratch.next_layer;
  std::vector<int32_t>& queue = scratch.queue;
  layer.clear();
  next_layer.clear();
  queue.clear();
  int32_t* const slots = scratch.slot.data();
  const uint64_t* const reads = g.reads.data();
  const float* const finals = g.finals.data();
  constexpr uint64_t kReadsNothing = uint64_t{1} << 63;
  auto reset_slots = [&] {
    for (int32_t q : scratch.touched) slots[q] = -1;
    scratch.touched.clear();
  };
  // Whether a node of state q that has read `pos` bytes can go on.
  auto goes_on = [&](int32_t q, std::size_t pos) __attribute__((always_inline)) {
    const uint64_t r = reads[q];
    if ((r & kReadsNothing) != 0) return true;
    if (pos < text.size()) return (r & detail::GrammarData::read_bit(static_cast<unsigned char>(text[pos]))) != 0;
    return finals[q] != std::numeric_limits<float>::infinity();
  };
  // Creates or improves the node of grammar state a.next in the layer `into`
  // (whose nodes have read `pos` bytes and are numbered from `base`).
  auto relax = [&](int32_t from, float from_dist, const detail::FlatArc& a, std::vector<Live>& into, int32_t base,
                   std::size_t pos, bool enqueue) __attribute__((always_inline)) -> bool {
    const float cand = from_dist + a.weight;
    int32_t& slot = slots[a.next];
    std::size_t at;
    if (slot < 0) {
      if (!goes_on(a.next, pos)) return true;
      slot = static_cast<int32_t>(back.size());
      scratch.touched.push_back(a.next);
      back.push_back({from, a.olabel});
      at = into.size();
      into.push_back({a.next, cand, 0, false});
    } else {
      at = static_cast<std::size_t>(slot - base);
      Live& v = into[at];
      if (!(cand < v.dist)) return true;
      v.dist = cand;
      back[static_cast<std::size_t>(slot)] = {from, a.olabel};
      // More improvements than there are states can only come from a cycle
      // of negative weight: there is no best path then.
      if (++v.improvements > n_states + 1) return false;
    }
    Live& v = into[at];
    if (enqueue && !v.queued) {
      v.queued = true;
      queue.push_back(static_cast<int32_t>(at));
    }
    return true;
  };

  bool ok = true;
  int32_t base = 0;  // the number of the current layer's first node
  back.push_back({-1, 0});
  layer.push_back({start, 0.0f, 0, false});
  slots[start] = 0;
  scratch.touched.push_back(start);
  for (std::size_t pos = 0; ok; ++pos) {
    // Arcs that read nothing, to a fixed point within the layer.
    queue.clear();
    for (std::size_t i = 0; i < layer.size(); ++i) {
      layer[i].queued = true;
      queue.push_back(static_cast<int32_t>(i));
    }
    for (std::size_t head = 0; head < queue.size() && ok; ++head) {
      const auto at = static_cast<std::size_t>(queue[head]);
      layer[at].queued = false;
      const auto q = static_cast<std::size_t>(layer[at].state);
      if ((reads[q] & kReadsNothing) == 0) continue;
      const float dist = layer[at].dist;
      const int32_t id = base + static_cast<int32_t>(at);
      for (uint32_t i = g.first[q]; i < g.first[q + 1] && g.arcs[i].ilabel == 0; ++i) {
        if (!relax(id, dist, g.arcs[i], layer, base, pos, true)) {
          ok = false;
          break;
        }
      }
    }
    if (!ok || pos == text.size()) break;
    // Arcs that read the next byte, into the next layer.
    reset_slots();
    next_layer.clear();
    const int32_t next_base = static_cast<int32_t>(back.size());
    const int32_t byte = static_cast<unsigned char>(text[pos]);
    const uint64_t byte_bit = detail::GrammarData::read_bit(byte);
    for (std::size_t at = 0; at < layer.size(); ++at) {
      const auto q = static_cast<std::size_t>(layer[at].state);
      if ((reads[q] & byte_bit) == 0) continue;
      const detail::FlatArc* b = g.arcs.data() + g.first[q];
      const detail::FlatArc* e = g.arcs.data() + g.first[q + 1];
      const detail::FlatArc* it = std::lower_bound(b, e, byte, [](const detail::FlatArc& a, int32_t l) { return a.ilabel < l; });
      const float dist = layer[at].dist;
      const int32_t id = base + static_cast<int32_t>(at);
      for (; it != e && it->ilabel == byte; ++it) relax(id, dist, *it, next_layer, next_base, pos + 1, false);
    }
    layer.swap(next_layer);
    base = next_base;
    if (layer.empty()) break;
  }
  reset_slots();
  if (!ok || layer.empty()) return std::nullopt;

  int32_t best = -1;
  float best_total = std::numeric_limits<float>::infinity();
  for (std::size_t at = 0; at < layer.size(); ++at) {
    const Live& v = layer[at];
    const float total = v.dist + finals[v.state];
    if (total < best_total) {  // the layer is in the order its nodes were made
      best_total = total;
      best = base + static_cast<int32_t>(at);
    }
  }
  if (best < 0) return std::nullopt;
  std::string bytes;
  for (int32_t u = best; back[static_cast<std::size_t>(u)].pred >= 0; u = back[static_cast<std::size_t>(u)].pred) {
    if (back[static_cast<std::size_t>(u)].olabel != 0) bytes.push_back(static_cast<char>(back[static_cast<std::size_t>(u)].olabel));
  }
  std::reverse(bytes.begin(), bytes.end());
  if (bytes.empty()) return std::nullopt;
  return repair_utf8(bytes);
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
  return search(grammar.data(), text);
}

}  // namespace voxlet::itn::fst::engine
