#include "voxlet/itn/fst/engine.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "voxlet/itn/fst/grammar_impl.h"

namespace voxlet::itn::fst::engine {

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;

StdVectorFst linear_acceptor(std::string_view text) {
  StdVectorFst a;
  a.ReserveStates(static_cast<StateId>(text.size() + 1));
  StateId s = a.AddState();
  a.SetStart(s);
  for (unsigned char b : text) {
    StateId n = a.AddState();
    a.AddArc(s, StdArc(b, b, StdArc::Weight::One(), n));
    s = n;
  }
  a.SetFinal(s, StdArc::Weight::One());
  return a;
}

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

// The least-weight path through `f` (connected, epsilon-free or not). A first
// pass relaxes the arcs in depth-first order, which is exact when `f` has no
// cycle; states improved after their turn go on a queue and are relaxed again
// until nothing improves, so cycles (such as those of grammars that write
// output without reading input) cannot leave a wrong best path behind.
std::optional<std::string> best_output(const StdVectorFst& f) {
  const StateId n = f.NumStates();
  const StateId start = f.Start();
  if (start == ::fst::kNoStateId || n == 0) return std::nullopt;
  const float inf = std::numeric_limits<float>::infinity();

  std::vector<StateId> order;
  order.reserve(static_cast<std::size_t>(n));
  {
    std::vector<uint8_t> visited(static_cast<std::size_t>(n), 0);
    std::vector<std::pair<StateId, bool>> stack{{start, false}};
    while (!stack.empty()) {
      auto [s, finished] = stack.back();
      stack.pop_back();
      if (finished) {
        order.push_back(s);
        continue;
      }
      if (visited[s]) continue;
      visited[s] = 1;
      stack.push_back({s, true});
      for (::fst::ArcIterator<StdVectorFst> it(f, s); !it.Done(); it.Next()) {
        if (!visited[it.Value().nextstate]) stack.push_back({it.Value().nextstate, false});
      }
    }
    std::reverse(order.begin(), order.end());
  }

  std::vector<float> dist(static_cast<std::size_t>(n), inf);
  struct Pred {
    StateId prev = -1;
    int label = 0;
  };
  std::vector<Pred> pred(static_cast<std::size_t>(n));
  std::vector<uint32_t> rank(static_cast<std::size_t>(n), UINT32_MAX);
  for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<uint32_t>(i);
  std::vector<uint8_t> queued(static_cast<std::size_t>(n), 0);
  std::vector<uint32_t> improvements(static_cast<std::size_t>(n), 0);
  std::deque<StateId> queue;
  dist[start] = 0.0f;

  bool negative_cycle = false;
  auto relax = [&](StateId s, uint32_t done_rank) {
    for (::fst::ArcIterator<StdVectorFst> it(f, s); !it.Done(); it.Next()) {
      const StdArc& a = it.Value();
      float cand = dist[s] + a.weight.Value();
      if (cand < dist[a.nextstate]) {
        dist[a.nextstate] = cand;
        pred[a.nextstate] = {s, a.olabel};
        // More improvements than there are states can only come from a
        // cycle of negative weight: there is no best path then.
        if (++improvements[a.nextstate] > static_cast<uint32_t>(n) + 1) negative_cycle = true;
        if (rank[a.nextstate] <= done_rank && !queued[a.nextstate]) {
          queued[a.nextstate] = 1;
          queue.push_back(a.nextstate);
        }
      }
    }
  };
  for (std::size_t i = 0; i < order.size() && !negative_cycle; ++i) {
    if (dist[order[i]] < inf) relax(order[i], static_cast<uint32_t>(i));
  }
  while (!queue.empty() && !negative_cycle) {
    StateId s = queue.front();
    queue.pop_front();
    queued[s] = 0;
    relax(s, UINT32_MAX);
  }
  if (negative_cycle) return std::nullopt;

  StateId best = -1;
  float best_total = inf;
  for (StateId s = 0; s < n; ++s) {
    float fw = f.Final(s).Value();
    if (fw == inf || dist[s] == inf) continue;
    float total = dist[s] + fw;
    if (total < best_total) {
      best_total = total;
      best = s;
    }
  }
  if (best < 0) return std::nullopt;

  std::string bytes;
  StateId s = best;
  for (StateId steps = 0; pred[s].prev >= 0 && steps <= n; ++steps) {
    if (pred[s].label != 0) bytes.push_back(static_cast<char>(pred[s].label));
    s = pred[s].prev;
  }
  std::reverse(bytes.begin(), bytes.end());
  if (bytes.empty()) return std::nullopt;
  return repair_utf8(bytes);
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
  detail::quiet_transducer_library();
  const StdVectorFst& g = grammar.data().fst;
  if (g.Start() == ::fst::kNoStateId) return std::nullopt;
  StdVectorFst acceptor = linear_acceptor(text);
  StdVectorFst composed;
  ::fst::Compose(acceptor, g, &composed, ::fst::ComposeOptions(true));
  if (composed.Properties(::fst::kError, false) || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  ::fst::RmEpsilon(&composed);
  if (composed.Properties(::fst::kError, false) || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  return best_output(composed);
}

}  // namespace voxlet::itn::fst::engine
