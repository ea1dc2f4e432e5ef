/*
 * Estimates the delay between a microphone and a reference signal. DelayMeter feeds both into
 * EnvelopeTracks, which reduce samples to averaged absolute levels on the host clock. When both
 * tracks cover a recent window and enough time has passed, WaveformMatch::lag correlates the two
 * windows and the result is stored. delay() then reports a value only when enough confident
 * results agree.
 */
#include "src/core/timing/waveform_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvel::core {

namespace {

// Dot product in single precision over eight running partial sums, which the
// compiler keeps in two vector registers.
float dot(const float* a, const float* b, std::size_t n) {
  typedef float v4 __attribute__((vector_size(16)));
  v4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  std::size_t k = 0;
  // Whole blocks of eight go through the vectors and the rest is added singly: 19 values make two
  // blocks and three single steps.
  for (; k + 8 <= n; k += 8) {
    v4 a0, a1, b0, b1;
    // memcpy loads the floats without requiring the pointers to be 16-byte aligned, which a
    // shifted start could not promise.
    std::memcpy(&a0, a + k, sizeof a0);
    std::memcpy(&a1, a + k + 4, sizeof a1);
    std::memcpy(&b0, b + k, sizeof b0);
    std::memcpy(&b1, b + k + 4, sizeof b1);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
  v4 s = s0 + s1;
  float total = (s[0] + s[1]) + (s[2] + s[3]);
  for (; k < n; ++k) total += a[k] * b[k];
  return total;
}

// Mean and deviation are summed in double so that a constant window comes
// out exactly flat; the normalised values are single precision.
std::optional<std::vector<float>> normalised(std::span<const float> x, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += x[i];
  const auto mean = static_cast<float>(sum / static_cast<double>(n));
  double sq = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float dev = x[i] - mean;
    sq += static_cast<double>(dev * dev);
  }
  const auto sd = static_cast<float>(std::sqrt(sq / static_cast<double>(n)));
  // A nearly flat signal has no shape to match and would divide by almost zero; the negated test
  // also rejects NaN.
  if (!(sd > 1e-6f)) return std::nullopt;
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = (x[i] - mean) / sd;
  return out;
}

}  // namespace

// Tries each whole-sample shift up to maxLag both ways and keeps the best mean product. A positive
// lag means B runs later than A. At rate 100 and maxLag 1 it tries -100 to 100 and needs more than
// 300 values in each input.
std::optional<WaveformMatch::Result> WaveformMatch::lag(std::span<const float> A, std::span<const float> B,
                                                        double rate, double maxLag) {
  if (!(rate > 0)) return std::nullopt;
  const double mExact = std::trunc(rate * maxLag);
  if (!(mExact >= 1)) return std::nullopt;
  const auto N = static_cast<long long>(std::min(A.size(), B.size()));
  // Compared as doubles before the conversion to an integer, so a huge or infinite maxLag is
  // turned away first. It also keeps every overlap longer than two thirds of N.
  if (!(3 * mExact < static_cast<double>(N))) return std::nullopt;
  const auto M = static_cast<long long>(mExact);
  const auto a = normalised(A, static_cast<std::size_t>(N));
  if (!a) return std::nullopt;
  const auto b = normalised(B, static_cast<std::size_t>(N));
  if (!b) return std::nullopt;
  long long bestLag = 0;
  float best = 0;
  bool have = false;
  for (long long i = -M; i <= M; ++i) {
    const long long len = N - (i < 0 ? -i : i);
    // Indices k with k and k + i both inside 0...N-1.
    const long long k0 = i < 0 ? -i : 0;
    // Dividing by the overlap keeps long and short overlaps comparable. Because the values were
    // normalised over the whole window, the score can pass 1 and is limited below.
    const float s = dot(a->data() + k0, b->data() + k0 + i, static_cast<std::size_t>(len)) / static_cast<float>(len);
    if (!have || s > best) {
      best = s;
      bestLag = i;
      have = true;
    }
  }
  const double score = static_cast<double>(best);
  return Result{static_cast<double>(bestLag) / rate, score <= 0 ? 0.0 : (score > 1 ? 1.0 : score)};
}

// Takes the median, drops lags too far from it, and returns the median of the rest. Lags 0.11,
// 0.11, 0.12 and 0.50 with tolerance 0.02 give m = 0.12, lose 0.50 and yield 0.11.
std::optional<double> WaveformMatch::consensus(std::span<const Result> results, double minConfidence,
                                               double tolerance) {
  std::vector<double> lags;
  for (const auto& r : results) {
    if (r.confidence >= minConfidence) lags.push_back(r.lag);
  }
  std::sort(lags.begin(), lags.end());
  if (lags.size() < 3) return std::nullopt;
  const double m = lags[lags.size() / 2];
  std::vector<double> inliers;
  for (double l : lags) {
    if (std::fabs(l - m) <= tolerance) inliers.push_back(l);
  }
  if (inliers.size() < 3) return std::nullopt;
  return inliers[inliers.size() / 2];
}

std::optional<double> EnvelopeTrack::start() const {
  if (!endHost_) return std::nullopt;
  return *endHost_ - static_cast<double>(values_.size()) / rate_;
}

void EnvelopeTrack::append(std::span<const float> samples, double S, double h) {
  if (!(S >= rate_) || !std::isfinite(h) || samples.empty()) return;
  // A jump of more than 0.05 s either way starts the track afresh, since start() assumes evenly
  // spaced values without gaps.
  if (endHost_ && std::fabs(h - *endHost_) > 0.05) {
    values_.clear();
    sum_ = 0;
    count_ = 0;
    phase_ = 0;
  }
  // S is at least rate_, so step is at most 1 and a sample completes no more than one value.
  const double step = rate_ / S;
  for (float x : samples) {
    sum_ += std::fabs(x);
    ++count_;
    phase_ += step;
    // The limit sits just under 1 because repeated steps such as 100 / 48000 may add up to
    // slightly less than 1.
    if (phase_ >= 0.999999999) {
      values_.push_back(sum_ / static_cast<float>(count_));
      sum_ = 0;
      count_ = 0;
      // Keeping the remainder lets rates that do not divide evenly stay in step over time.
      phase_ -= 1;
    }
  }
  // Taken from each block's own stamp, so small clock differences do not pile up.
  endHost_ = h + static_cast<double>(samples.size()) / S;
  const auto K = static_cast<std::size_t>(std::trunc(rate_ * capacity_));
  while (values_.size() > K) values_.pop_front();
}

std::optional<std::vector<float>> EnvelopeTrack::window(double from, double duration) const {
  const auto s = start();
  if (!s) return std::nullopt;
  // The start is rounded to the nearest value: at rate 100, a point 0.254 s after the start gives
  // index 25. A window not fully held yields nothing.
  const double first = std::round(rate_ * (from - *s));
  const double length = std::trunc(rate_ * duration);
  if (first < 0 || length < 1 || first + length > static_cast<double>(values_.size())) return std::nullopt;
  const auto begin = values_.begin() + static_cast<std::ptrdiff_t>(first);
  return std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(length));
}

void DelayMeter::feedMic(std::span<const float> samples, double sampleRate, double host) {
  mic_.append(samples, sampleRate, host);
  matchIfDue();
}

void DelayMeter::feedReference(std::span<const float> samples, double sampleRate, double host) {
  reference_.append(samples, sampleRate, host);
  matchIfDue();
}

void DelayMeter::matchIfDue() {
  if (!mic_.end() || !reference_.end()) return;
  // The earlier of the two ends is the latest moment both tracks have reached.
  const double T = std::min(*mic_.end(), *reference_.end());
  const double due = results_.size() < 3 ? earlyInterval : interval;
  if (due > T - lastMatch_) return;
  const auto a = mic_.window(T - window, window);
  if (!a) return;
  const auto b = reference_.window(T - window, window);
  if (!b) return;
  // Set only once both windows exist, so a missing window is tried again on the next feed, while a
  // failed match waits for the next interval.
  lastMatch_ = T;
  // The microphone goes first, so a positive lag means the reference runs later.
  if (auto r = WaveformMatch::lag(*a, *b, mic_.rate(), 1.0)) results_.push_back(*r);
}

// Needs three results of confidence 0.5 or more within 0.02 s of their median; until then there is
// no delay.
std::optional<double> DelayMeter::delay() const { return WaveformMatch::consensus(results_, 0.5, 0.02); }

}  // namespace corvel::core
