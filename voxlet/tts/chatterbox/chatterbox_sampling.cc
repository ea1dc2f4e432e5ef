#include "voxlet/tts/chatterbox/chatterbox_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace voxlet::tts {
namespace {

constexpr float kPi = 3.1415925f;  // one step below the nearest single-precision pi
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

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

// Index order by weight, highest first, lower index first among equals.
std::vector<int> byWeight(const std::vector<float>& w) {
  std::vector<int> order(w.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w[a] > w[b]; });
  return order;
}

// Walks the indices in ascending order subtracting positive weights from r;
// the index where r reaches 0, else the last positive one, else 0.
int walk(const std::vector<float>& w, float r) {
  int last = -1;
  for (size_t i = 0; i < w.size(); ++i) {
    if (!(w[i] > 0)) continue;
    last = static_cast<int>(i);
    r -= w[i];
    if (r <= 0) return last;
  }
  return last < 0 ? 0 : last;
}

}  // namespace

float SplitMix64::normal() {
  const double u1 = uniform();
  const double u2 = uniform();
  return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(6.283185307179586 * u2));
}

float SplitMix64::phase() {
  const float u = static_cast<float>(uniform());
  return (u + u) * kPi + (-kPi);
}

int ChatterboxSampling::sampleMultilingual(std::vector<float>& logits, const std::vector<int>& generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64& rng) {
  if (penaltyApplies(repetitionPenalty)) applyPenalty(logits, generated, repetitionPenalty, false);
  if (std::isfinite(temperature) && temperature != 1.0f && !logits.empty()) {
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float scale = 1.0f / t;
    for (float& x : logits) x *= scale;
  }
  std::vector<float> p(logits.size());
  float m = kNegInf;
  for (const float x : logits) {
    if (x > m) m = x;
  }
  float sum = 0;
  for (size_t i = 0; i < logits.size(); ++i) {
    p[i] = std::exp(logits[i] - m);
    sum += p[i];
  }
  for (float& x : p) x /= sum;
  if (minP > 0 && !p.empty()) {
    const float pmax = *std::max_element(p.begin(), p.end());
    const float cut = minP * pmax;
    float kept = 0;
    for (float& x : p) {
      if (x < cut) x = 0;
      kept += x;
    }
    if (kept > 0) {
      for (float& x : p) x /= kept;
    }
  }
  if (topP < 1.0f) {
    const auto order = byWeight(p);
    float c = 0;
    size_t cutAt = order.size();
    for (size_t k = 0; k < order.size(); ++k) {
      c += p[order[k]];
      if (c >= topP) {
        cutAt = k;
        break;
      }
    }
    for (size_t k = cutAt + 1; k < order.size(); ++k) p[order[k]] = 0;
    if (c > 0) {
      for (float& x : p) x /= c;
    }
  }
  const float u = static_cast<float>(rng.uniform());
  return walk(p, u);
}

int ChatterboxSampling::sampleNano(std::vector<float>& logits, const std::vector<int>& generated, float temperature,
                                   int topK, float topP, float repetitionPenalty, SplitMix64& rng) {
  const size_t n = logits.size();
  // A NaN logit carries no weight; as -inf it also keeps the ordering sound.
  for (float& x : logits) {
    if (std::isnan(x)) x = kNegInf;
  }
  if (temperature > 0 && std::isfinite(temperature) && temperature != 1.0f) {
    const float scale = 1.0f / temperature;
    for (float& x : logits) x *= scale;
  }
  if (topK >= 1 && static_cast<size_t>(topK) < n) {
    std::vector<float> sorted(logits);
    std::nth_element(sorted.begin(), sorted.begin() + (topK - 1), sorted.end(), std::greater<float>());
    const float threshold = sorted[topK - 1];
    for (float& x : logits) {
      if (x < threshold) x = kNegInf;
    }
  }
  auto weights = [&](float& total) {
    float m = kNegInf;
    for (const float x : logits) {
      if (x > m) m = x;
    }
    std::vector<float> w(n, 0.0f);
    total = 0;
    for (size_t i = 0; i < n; ++i) {
      if (logits[i] != kNegInf && !std::isnan(logits[i])) {
        w[i] = std::exp(logits[i] - m);
        total += w[i];
      }
    }
    return w;
  };
  if (topP < 1.0f) {
    float total = 0;
    const auto w = weights(total);
    if (total > 0) {
      const auto order = byWeight(w);
      float running = 0;
      for (size_t k = 0; k < order.size(); ++k) {
        running += w[order[k]] / total;
        if (running >= topP) {
          for (size_t j = k + 1; j < order.size(); ++j) logits[order[j]] = kNegInf;
          break;
        }
      }
    }
  }
  if (penaltyApplies(repetitionPenalty)) applyPenalty(logits, generated, repetitionPenalty, true);
  float total = 0;
  const auto w = weights(total);
  const float r = total * static_cast<float>(rng.uniform());
  return walk(w, r);
}

}  // namespace voxlet::tts
