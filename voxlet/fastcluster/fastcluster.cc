/*
 * Builds a merge tree over n points by repeatedly joining the two clusters whose centroids lie
 * closest. The C entry point checks its arguments, runs the linkage and turns exceptions into
 * status codes. Each active id except the smallest keeps a nearest lower id and the squared
 * distance to it. A heap over those distances offers the next pair, and a stale entry is refreshed
 * only when it reaches the top. The heap refers to the distance array itself, so a changed key
 * needs its heap order restored at once.
 */
#include "voxlet/fastcluster/fastcluster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

struct NanDistance {};

// Doubly linked list of the ids still active, in ascending order. Ids not yet
// created are already present after every existing id, so "active ids below
// i" is always a prefix walk from the start.
class ActiveList {
 public:
  explicit ActiveList(size_t size) : next_(size), prev_(size), active_(size, true) {
    for (size_t i = 0; i < size; ++i) {
      next_[i] = i + 1;
      prev_[i] = i == 0 ? 0 : i - 1;
    }
  }
  size_t start() const { return start_; }
  size_t succ(size_t i) const { return next_[i]; }
  bool isActive(size_t i) const { return active_[i]; }
  void remove(size_t i) {
    active_[i] = false;
    if (i == start_) {
      // The new start's prev_ is left stale; it is read only for ids other than the start, and a
      // start stays one until removed.
      start_ = next_[i];
    } else {
      next_[prev_[i]] = next_[i];
      if (next_[i] < next_.size()) prev_[next_[i]] = prev_[i];
    }
  }

 private:
  std::vector<size_t> next_;
  std::vector<size_t> prev_;
  std::vector<bool> active_;
  size_t start_ = 0;
};

// Binary min-heap of node ids keyed by their current lower-bound distance.
class NodeHeap {
 public:
  NodeHeap(std::vector<double>& key, size_t idCount) : key_(key), position_(idCount, 0) {}

  void buildFrom(size_t first, size_t last) {
    heap_.clear();
    for (size_t id = first; id < last; ++id) {
      position_[id] = heap_.size();
      heap_.push_back(id);
    }
    if (heap_.size() >= 2) {
      for (size_t p = heap_.size() / 2; p-- > 0;) siftDown(p);
    }
  }
  size_t top() const { return heap_[0]; }
  void siftDownId(size_t id) { siftDown(position_[id]); }

  void remove(size_t id) {
    const size_t p = position_[id];
    const double old = key_[id];
    const size_t last = heap_.back();
    heap_.pop_back();
    if (p == heap_.size()) return;
    heap_[p] = last;
    position_[last] = p;
    // The last id fills the hole and may come from another branch, so it can belong higher as well
    // as lower; comparing with the old key picks the direction.
    if (key_[last] <= old) siftUp(p); else siftDown(p);
  }
  void replace(size_t oldId, size_t newId, double value) {
    const size_t p = position_[oldId];
    const double old = key_[oldId];
    heap_[p] = newId;
    position_[newId] = p;
    key_[newId] = value;
    if (value <= old) siftUp(p); else siftDown(p);
  }

 private:
  double h(size_t p) const { return key_[heap_[p]]; }
  void swapAt(size_t a, size_t b) {
    std::swap(heap_[a], heap_[b]);
    position_[heap_[a]] = a;
    position_[heap_[b]] = b;
  }
  void siftUp(size_t p) {
    while (p > 0) {
      const size_t parent = (p - 1) / 2;
      if (!(h(p) < h(parent))) break;
      swapAt(p, parent);
      p = parent;
    }
  }
  void siftDown(size_t p) {
    const size_t size = heap_.size();
    for (;;) {
      size_t c = 2 * p + 1;
      if (c >= size) return;
      if (h(c) >= h(p)) {
        ++c;
        if (c >= size || h(c) >= h(p)) return;
      } else if (c + 1 < size && h(c + 1) < h(c)) {
        ++c;
      }
      swapAt(p, c);
      p = c;
    }
  }

  std::vector<double>& key_;
  std::vector<size_t> position_;
  std::vector<size_t> heap_;
};

struct Merge {
  size_t a;
  size_t b;
  double distance;
};

// Needs n >= 2 and d >= 1. The output is written only after all merges are done, so a NaN or a
// failed allocation leaves it untouched.
uint32_t runLinkage(const double* points, size_t n, size_t d, double* output) {
  std::vector<double> merged((n - 1) * d);
  auto centroid = [&](size_t id) -> const double* {
    return id < n ? points + id * d : merged.data() + (id - n) * d;
  };
  auto distance = [&](size_t x, size_t y) {
    const double* p = centroid(x);
    const double* q = centroid(y);
    double sum = 0.0;
    for (size_t k = 0; k < d; ++k) {
      const double diff = p[k] - q[k];
      sum = std::fma(diff, diff, sum);
    }
    // Ordered comparisons with NaN are false, which would spoil both the minimum search and the
    // heap order, so the run stops here.
    if (std::isnan(sum)) throw NanDistance{};
    return sum;
  };

  const size_t idCount = 2 * n - 1;
  std::vector<uint32_t> members(idCount, 1);
  std::vector<size_t> nn(idCount, 0);
  std::vector<double> mindist(idCount, 0.0);
  ActiveList active(idCount);

  for (size_t i = 1; i < n; ++i) {
    double best = distance(i, 0);
    size_t bestJ = 0;
    for (size_t j = 1; j < i; ++j) {
      const double dist = distance(i, j);
      if (dist < best) {
        best = dist;
        bestJ = j;
      }
    }
    nn[i] = bestJ;
    mindist[i] = best;
  }

  NodeHeap heap(mindist, idCount);
  heap.buildFrom(1, n);

  auto nearestBelow = [&](size_t i, size_t& outJ) {
    size_t j = active.start();
    double best = distance(i, j);
    outJ = j;
    for (j = active.succ(j); j < i; j = active.succ(j)) {
      const double dist = distance(i, j);
      if (dist < best) {
        best = dist;
        outJ = j;
      }
    }
    return best;
  };

  std::vector<Merge> merges;
  merges.reserve(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) {
    const size_t i = n + k;
    size_t a = heap.top();
    // Merges create only higher ids, so the candidates below a can only shrink and a stale mindist
    // is still a lower bound. A refresh never lowers the key, hence sifting down is enough. Once
    // the top's neighbour is active, its distance is exact and no other key is smaller.
    while (!active.isActive(nn[a])) {
      size_t j = 0;
      mindist[a] = nearestBelow(a, j);
      nn[a] = j;
      heap.siftDownId(a);
      a = heap.top();
    }
    const size_t b = nn[a];
    active.remove(a);
    active.remove(b);
    merges.push_back({a, b, mindist[a]});
    // After the last merge no active id is left below i, and nearestBelow would compare i with
    // itself.
    if (k + 2 == n) break;

    const double* ca = centroid(a);
    const double* cb = centroid(b);
    const double ma = members[a];
    const double mb = members[b];
    double* ci = merged.data() + k * d;
    // Mean weighted by member counts: 2 points centred at 1 and 1 point at 4 give (1*2 + 4*1) / 3
    // = 2.
    for (size_t c = 0; c < d; ++c) ci[c] = (ca[c] * ma + cb[c] * mb) / (ma + mb);
    members[i] = members[a] + members[b];
    size_t j = 0;
    const double dist = nearestBelow(i, j);
    nn[i] = j;
    // The smallest active id has no entry in the heap. If b was that id, the new smallest must
    // leave instead; otherwise b leaves. With 0, 1, 2, 3 active, a = 1 and b = 0, start becomes 2,
    // so 2 is removed.
    heap.remove(std::max(b, active.start()));
    heap.replace(a, i, dist);
  }

  std::vector<double> sizes(n - 1, 0.0);
  // Rows stay in merge order because id n + k refers to row k, even though heights can fall: the
  // corners of an equilateral triangle of side 1 merge at 1, then at about 0.866.
  for (size_t k = 0; k < merges.size(); ++k) {
    const Merge& m = merges[k];
    const size_t lo = std::min(m.a, m.b);
    const size_t hi = std::max(m.a, m.b);
    const double sizeLo = lo < n ? 1.0 : sizes[lo - n];
    const double sizeHi = hi < n ? 1.0 : sizes[hi - n];
    sizes[k] = sizeLo + sizeHi;
    output[4 * k + 0] = static_cast<double>(lo);
    output[4 * k + 1] = static_cast<double>(hi);
    output[4 * k + 2] = std::sqrt(m.distance);
    output[4 * k + 3] = sizes[k];
  }
  return 0;
}

}  // namespace

extern "C" uint32_t fastcluster_compute_centroid_linkage(const double* points, uint64_t count,
                                                         uint64_t dimension, double* output,
                                                         uint64_t outputLength) {
  if (points == nullptr || output == nullptr) return 1;
  if (count == 0) return 0;
  if (dimension == 0) return 1;
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  if (count >= kLimit || dimension >= kLimit) return 2;
  // The limit above keeps 4 * count from wrapping, and count >= 1 keeps the subtraction from going
  // below zero.
  if (outputLength < 4 * count - 4) return 3;
  if (count == 1) return 0;
  try {
    return runLinkage(points, static_cast<size_t>(count), static_cast<size_t>(dimension), output);
  } catch (const NanDistance&) {
    return 5;
  } catch (const std::bad_alloc&) {
    return 4;
  } catch (const std::exception&) {
    return 5;
  } catch (...) {
    return 255;
  }
}
