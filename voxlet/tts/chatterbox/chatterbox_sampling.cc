#include "voxlet/tts/chatterbox/chatterbox_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>

#include "voxlet/tts/chatterbox/chatterbox_array_ops.h"

namespace voxlet::tts {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// expf, without its slow underflow path for arguments whose result is 0 anyway
// (below −104 the exact value is under half the smallest subnormal).
inline float expOrZero(float x) { return x < -104.0f ? 0.0f : std::exp(x); }

bool penaltyApplies(float penalty) { return std::isfinite(penalty) && penalty > 0 && penalty != 1.0f; }

void applyPenalty(std::vector<float>& logits, const std::vector<int>& generated, float penalty, bool finiteOnly) {
  std::vector<bool> seen(logits.size(), false);
  for (const int id : generated) {
    if (id < 0 || static_cast<size_t>(id) >= logits.size() || seen[id]) continue;
    seen[id] = true;
    float& x = logits[id];
    if (finiteOnly && !std::isfinite(x)) continue;
    x = x < 0 ? x * penalty : x / penalty;
  }
}

// The candidates of a draw: indices in ascending order with their
// probabilities or weights. Indices left out stand for a value of 0, which
// every step below treats exactly as the full row would: zeros add nothing to
// a sum, sort after every positive value and are skipped by the draw.
struct Candidates {
  std::vector<int> index;
  std::vector<float> value;
};

// Positions into `c` by value, highest first, lower index first among equals,
// produced lazily: a heap pops them one at a time, so a cut after the first
// few costs little more than building the heap.
class DescendingOrder {
 public:
  explicit DescendingOrder(const Candidates& c) : c_(c) {
    for (size_t k = 0; k < c.value.size(); ++k) {
      if (c.value[k] > 0) heap_.push_back(static_cast<int>(k));
    }
    std::make_heap(heap_.begin(), heap_.end(), after());
  }
  bool empty() const { return heap_.empty(); }
  int pop() {
    std::pop_heap(heap_.begin(), heap_.end(), after());
    const int k = heap_.back();
    heap_.pop_back();
    return k;
  }
  // What is left, in any order.
  const std::vector<int>& rest() const { return heap_; }

 private:
  // The heap's "less": a position that comes later in the order.
  struct After {
    const Candidates* c;
    bool operator()(int a, int b) const {
      const float va = c->value[a], vb = c->value[b];
      return va != vb ? va < vb : c->index[a] > c->index[b];
    }
  };
  After after() const { return After{&c_}; }
  const Candidates& c_;
  std::vector<int> heap_;
};

// Walks the candidates in ascending index order subtracting positive values
// from r; the index where r reaches 0, else the last positive one, else 0.
int walk(const Candidates& c, float r) {
  int last = -1;
  for (size_t k = 0; k < c.value.size(); ++k) {
    if (!(c.value[k] > 0)) continue;
    last = c.index[k];
    r -= c.value[k];
    if (r <= 0) return last;
  }
  return last < 0 ? 0 : last;
}

// Floats as unsigned keys in the same order (-inf lowest; no NaN here).
inline uint32_t orderKey(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

// The k-th largest value (1-based) of a row without NaN: a histogram of the
// keys' top 12 bits finds the bucket that holds it, and only that bucket is
// ordered. Two linear passes instead of a selection over the whole row.
float kthLargest(const std::vector<float>& row, int k) {
  constexpr int kBits = 12;
  std::vector<uint32_t> count(size_t{1} << kBits, 0);
  for (const float x : row) ++count[orderKey(x) >> (32 - kBits)];
  size_t above = 0;
  uint32_t bucket = (1u << kBits) - 1;
  for (;; --bucket) {
    if (above + count[bucket] >= static_cast<size_t>(k)) break;
    above += count[bucket];
  }
  std::vector<float> inBucket;
  inBucket.reserve(count[bucket]);
  for (const float x : row) {
    if ((orderKey(x) >> (32 - kBits)) == bucket) inBucket.push_back(x);
  }
  const size_t nth = static_cast<size_t>(k) - above - 1;
  std::nth_element(inBucket.begin(), inBucket.begin() + static_cast<std::ptrdiff_t>(nth), inBucket.end(),
                   std::greater<float>());
  return inBucket[nth];
}

}  // namespace

int ChatterboxSampling::sampleMultilingual(std::vector<float>& logits, const std::vector<int>& generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64& rng) {
  if (penaltyApplies(repetitionPenalty)) applyPenalty(logits, generated, repetitionPenalty, false);
  if (std::isfinite(temperature) && temperature != 1.0f && !logits.empty()) {
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float scale = 1.0f / t;
    for (float& x : logits) x *= scale;
  }
  const size_t n = logits.size();
  const float m = chatterbox_ops::largest(logits.data(), logits.size());
  std::vector<float> e(n);
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    e[i] = expOrZero(logits[i] - m);
    sum += e[i];
  }
  // With min-p on, a token whose unnormalised weight is below half the cutoff
  // cannot survive it (rounding moves a quotient by a few parts in 10^7), so
  // only the others are divided and compared.
  const bool sparse = minP > 0 && minP <= 1 && std::isfinite(sum) && sum > 0;
  const float floor = sparse ? 0.5f * minP : kNegInf;
  Candidates c;
  c.index.reserve(sparse ? 64 : n);
  c.value.reserve(sparse ? 64 : n);
  for (size_t i = 0; i < n; ++i) {
    if (sparse && !(e[i] >= floor)) continue;
    c.index.push_back(static_cast<int>(i));
    c.value.push_back(e[i] / sum);
  }
  if (minP > 0 && !c.value.empty()) {
    const float pmax = *std::max_element(c.value.begin(), c.value.end());
    const float cut = minP * pmax;
    float kept = 0;
    for (float& x : c.value) {
      if (x < cut) x = 0;
      kept += x;
    }
    if (kept > 0) {
      for (float& x : c.value) x /= kept;
    }
  }
  if (topP < 1.0f) {
    DescendingOrder order(c);
    float total = 0;
    bool reached = false;
    while (!order.empty()) {
      total += c.value[order.pop()];
      if (total >= topP) {
        reached = true;
        break;
      }
    }
    if (reached) {
      for (const int k : order.rest()) c.value[k] = 0;
    }
    if (total > 0) {
      for (float& x : c.value) x /= total;
    }
  }
  const float u = static_cast<float>(rng.uniform());
  return walk(c, u);
}

int ChatterboxSampling::sampleNano(std::vector<float>& logits, const std::vector<int>& generated, float temperature,
                                   int topK, float topP, float repetitionPenalty, SplitMix64& rng) {
  const size_t n = logits.size();
  // A NaN logit carries no weight; as -inf it also keeps the ordering sound.
  const bool scaled = temperature > 0 && std::isfinite(temperature) && temperature != 1.0f;
  const float scale = scaled ? 1.0f / temperature : 1.0f;
  for (float& x : logits) x = std::isnan(x) ? kNegInf : x * scale;
  // The tokens still in the running, ascending; every other logit is -inf.
  std::vector<int> alive;
  if (topK >= 1 && static_cast<size_t>(topK) < n) {
    const float threshold = kthLargest(logits, topK);
    alive.reserve(static_cast<size_t>(topK) + 16);
    for (size_t i = 0; i < n; ++i) {
      if (logits[i] < threshold) {
        logits[i] = kNegInf;
      } else {
        alive.push_back(static_cast<int>(i));
      }
    }
  } else {
    alive.resize(n);
    std::iota(alive.begin(), alive.end(), 0);
  }
  // Weights exp(logit − max) of the living tokens, and their total.
  auto weigh = [&](Candidates& c) {
    float m = kNegInf;
    for (const int i : alive) {
      if (logits[i] > m) m = logits[i];
    }
    c.index = alive;
    c.value.assign(alive.size(), 0.0f);
    float total = 0;
    for (size_t k = 0; k < alive.size(); ++k) {
      const float x = logits[alive[k]];
      if (x != kNegInf) {
        c.value[k] = expOrZero(x - m);
        total += c.value[k];
      }
    }
    return total;
  };
  Candidates c;
  if (topP < 1.0f) {
    const float total = weigh(c);
    if (total > 0) {
      DescendingOrder order(c);
      float running = 0;
      while (!order.empty()) {
        running += c.value[order.pop()] / total;
        if (running >= topP) {
          // Everything after the cut goes, weightless tokens included.
          for (const int k : order.rest()) logits[c.index[k]] = kNegInf;
          for (size_t k = 0; k < c.value.size(); ++k) {
            if (!(c.value[k] > 0)) logits[c.index[k]] = kNegInf;
          }
          break;
        }
      }
    }
  }
  if (penaltyApplies(repetitionPenalty)) applyPenalty(logits, generated, repetitionPenalty, true);
  const float total = weigh(c);
  const float r = total * static_cast<float>(rng.uniform());
  return walk(c, r);
}

}  // namespace voxlet::tts
