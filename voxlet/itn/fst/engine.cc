#include "voxlet/itn/fst/engine.h"

#include <algorithm>
#include <cstdint>
#include <deque>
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

// Scratch space of one thread's searches, kept between calls so that a call
// does not clear an array as large as the grammar.
struct Node {
  int32_t state;
  float dist;
  int32_t pred;    // node reached from, -1 for the start
  int32_t olabel;  // output label of the arc from pred
  uint32_t improvements;
  bool queued;
};

struct Scratch {
  std::vector<int32_t> slot;      // grammar state -> node of the current layer, or -1
  std::vector<int32_t> touched;   // grammar states whose slot is set
  // The nodes of a search. A page of text makes a few hundred nodes per
  // byte; growing them anew for every call (copying, and faulting in fresh
  // memory) took more than half of a long text's time, so the memory is
  // kept for the thread's next search, up to kKeptNodes.
  std::vector<Node> nodes;
  // The search's layers, whose capacity is kept between calls.
  std::vector<int32_t> layer, next_layer;
};
constexpr std::size_t kKeptNodes = std::size_t{1} << 22;  // 96 MiB

// The composition of the text's linear acceptor with the grammar, searched
// as it is built: nodes are (position in the text, grammar state) pairs,
// made layer by layer in the order of the text, so a layer's arcs that read
// nothing are relaxed until nothing improves (cycles that write output
// without reading input included) before any arc reads the next byte. The
// result is the least-weight accepting path; among equal totals the final
// node made first wins.
std::optional<std::string> search(const detail::GrammarData& g, std::string_view text) {
  const int32_t start = g.fst.Start();
  const auto n_states = static_cast<std::size_t>(g.finals.size());
  if (start < 0 || n_states == 0) return std::nullopt;
  thread_local Scratch scratch;
  if (scratch.slot.size() < n_states) scratch.slot.assign(n_states, -1);

  std::vector<Node>& nodes = scratch.nodes;
  nodes.clear();
  struct Trim {
    std::vector<Node>& v;
    ~Trim() {
      if (v.capacity() > kKeptNodes) std::vector<Node>().swap(v);
    }
  } trim{nodes};
  std::vector<int32_t>& layer = scratch.layer;
  std::vector<int32_t>& next_layer = scratch.next_layer;
  layer.clear();
  next_layer.clear();
  std::deque<int32_t> queue;
  auto reset_slots = [&] {
    for (int32_t q : scratch.touched) scratch.slot[static_cast<std::size_t>(q)] = -1;
    scratch.touched.clear();
  };
  // Creates or improves the node of grammar state q in the layer being made.
  auto relax = [&](int32_t from, const detail::FlatArc& a, std::vector<int32_t>& into, bool enqueue) -> bool {
    const float cand = nodes[static_cast<std::size_t>(from)].dist + a.weight;
    int32_t& slot = scratch.slot[static_cast<std::size_t>(a.next)];
    if (slot < 0) {
      slot = static_cast<int32_t>(nodes.size());
      scratch.touched.push_back(a.next);
      nodes.push_back({a.next, cand, from, a.olabel, 0, false});
      into.push_back(slot);
    } else {
      Node& v = nodes[static_cast<std::size_t>(slot)];
      if (!(cand < v.dist)) return true;
      v.dist = cand;
      v.pred = from;
      v.olabel = a.olabel;
      // More improvements than there are states can only come from a cycle
      // of negative weight: there is no best path then.
      if (++v.improvements > n_states + 1) return false;
    }
    Node& v = nodes[static_cast<std::size_t>(slot)];
    if (enqueue && !v.queued) {
      v.queued = true;
      queue.push_back(slot);
    }
    return true;
  };

  bool ok = true;
  nodes.push_back({start, 0.0f, -1, 0, 0, false});
  scratch.slot[static_cast<std::size_t>(start)] = 0;
  scratch.touched.push_back(start);
  layer.push_back(0);
  for (std::size_t pos = 0; ok; ++pos) {
    // Arcs that read nothing, to a fixed point within the layer.
    for (int32_t u : layer) {
      nodes[static_cast<std::size_t>(u)].queued = true;
      queue.push_back(u);
    }
    while (!queue.empty() && ok) {
      const int32_t u = queue.front();
      queue.pop_front();
      nodes[static_cast<std::size_t>(u)].queued = false;
      const auto q = static_cast<std::size_t>(nodes[static_cast<std::size_t>(u)].state);
      for (uint32_t i = g.first[q]; i < g.first[q + 1] && g.arcs[i].ilabel == 0; ++i) {
        if (!relax(u, g.arcs[i], layer, true)) {
          ok = false;
          break;
        }
      }
    }
    if (!ok || pos == text.size()) break;
    // Arcs that read the next byte, into the next layer.
    reset_slots();
    next_layer.clear();
    const int32_t byte = static_cast<unsigned char>(text[pos]);
    for (int32_t u : layer) {
      const auto q = static_cast<std::size_t>(nodes[static_cast<std::size_t>(u)].state);
      const detail::FlatArc* b = g.arcs.data() + g.first[q];
      const detail::FlatArc* e = g.arcs.data() + g.first[q + 1];
      const detail::FlatArc* it = std::lower_bound(b, e, byte, [](const detail::FlatArc& a, int32_t l) { return a.ilabel < l; });
      for (; it != e && it->ilabel == byte; ++it) relax(u, *it, next_layer, false);
    }
    layer.swap(next_layer);
    if (layer.empty()) break;
  }
  reset_slots();
  if (!ok || layer.empty()) return std::nullopt;

  int32_t best = -1;
  float best_total = std::numeric_limits<float>::infinity();
  for (int32_t u : layer) {
    const Node& v = nodes[static_cast<std::size_t>(u)];
    const float total = v.dist + g.finals[static_cast<std::size_t>(v.state)];
    if (total < best_total) {  // the layer is in the order its nodes were made
      best_total = total;
      best = u;
    }
  }
  if (best < 0) return std::nullopt;
  std::string bytes;
  for (int32_t u = best; nodes[static_cast<std::size_t>(u)].pred >= 0; u = nodes[static_cast<std::size_t>(u)].pred) {
    if (nodes[static_cast<std::size_t>(u)].olabel != 0) bytes.push_back(static_cast<char>(nodes[static_cast<std::size_t>(u)].olabel));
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
