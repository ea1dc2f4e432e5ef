/*
 * Finds pops in recorded samples, then works out which pattern they belong to and when it began.
 * onsets correlates the samples with the pop template and turns strong peaks into times in
 * seconds. readCook takes such times, tries to decode a label from successive onsets through
 * readLabel, and failing that lines up a known pattern by its gaps. Either guess must pass confirm
 * before a Cook is returned. The searches rely on ascending times, and the mutex around FFTW
 * planning is the only state shared between calls.
 */
#include "src/pop_pattern/pop_reader.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "src/pop_pattern/pop_signal.h"

namespace corvel::pop::PopReader {

namespace {

constexpr std::size_t kFFTSize = 65536;

// FFTW's planner is not re-entrant; executing a plan is.
std::mutex& planMutex() {
  static std::mutex m;
  return m;
}

// Owns storage with FFTW's alignment. The forward plan is also run on an array it was not made
// with, which FFTW allows only when alignments match. Copying is disabled because two owners would
// free p twice.
struct FloatBuffer {
  float* p;
  explicit FloatBuffer(std::size_t n) : p(fftwf_alloc_real(n)) {}
  ~FloatBuffer() { fftwf_free(p); }
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;
};

struct ComplexBuffer {
  fftwf_complex* p;
  explicit ComplexBuffer(std::size_t n) : p(fftwf_alloc_complex(n)) {}
  ~ComplexBuffer() { fftwf_free(p); }
  ComplexBuffer(const ComplexBuffer&) = delete;
  ComplexBuffer& operator=(const ComplexBuffer&) = delete;
};

// The destructor takes planMutex, which is not recursive, so a Plan must not go out of scope while
// its thread holds that lock.
struct Plan {
  fftwf_plan p = nullptr;
  ~Plan() {
    if (p) {
      std::lock_guard lock(planMutex());
      fftwf_destroy_plan(p);
    }
  }
};

}  // namespace

// The template and the block are real, so the half-spectrum transforms give
// the same products as full complex ones at half the work.
std::vector<float> correlate(std::span<const float> x, std::span<const float> t) {
  const std::size_t n = x.size();
  const std::size_t L = t.size();
  std::vector<float> c(n, 0.0f);
  if (n == 0 || L == 0 || L > kFFTSize) return c;
  const std::size_t bins = kFFTSize / 2 + 1;
  FloatBuffer real(kFFTSize);
  ComplexBuffer spectrum(bins);
  ComplexBuffer templateSpectrum(bins);
  Plan forward, inverse;
  {
    std::lock_guard lock(planMutex());
    forward.p = fftwf_plan_dft_r2c_1d(static_cast<int>(kFFTSize), real.p, spectrum.p, FFTW_ESTIMATE);
    inverse.p = fftwf_plan_dft_c2r_1d(static_cast<int>(kFFTSize), spectrum.p, real.p, FFTW_ESTIMATE);
  }
  std::fill(real.p, real.p + kFFTSize, 0.0f);
  std::copy(t.begin(), t.end(), real.p);
  fftwf_execute_dft_r2c(forward.p, real.p, templateSpectrum.p);

  // One block gives complete products only at lags where the template still fits, 65536 - L + 1 of
  // them; later lags wrap round to the block's start. Blocks therefore advance by that count and
  // overlap by L - 1 samples. With L = 1000 the step is 64537.
  const std::size_t advance = kFFTSize + 1 - L;
  // FFTW's inverse transform is unnormalised, so a forward and inverse pair multiplies the data by
  // the transform size.
  const float scale = 1.0f / static_cast<float>(kFFTSize);
  for (std::size_t start = 0; start < n; start += advance) {
    const std::size_t take = std::min(kFFTSize, n - start);
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(start),
              x.begin() + static_cast<std::ptrdiff_t>(start + take), real.p);
    // Clears what the previous inverse transform left in the buffer. In a short last block this
    // makes the lags near the end of x correlate against silence.
    std::fill(real.p + take, real.p + kFFTSize, 0.0f);
    fftwf_execute_dft_r2c(forward.p, real.p, spectrum.p);
    for (std::size_t k = 0; k < bins; ++k) {
      const float ar = spectrum.p[k][0], ai = spectrum.p[k][1];
      const float br = templateSpectrum.p[k][0], bi = templateSpectrum.p[k][1];
      // a times the conjugate of b
      spectrum.p[k][0] = ar * br + ai * bi;
      spectrum.p[k][1] = ai * br - ar * bi;
    }
    fftwf_execute_dft_c2r(inverse.p, spectrum.p, real.p);
    const std::size_t out = std::min(advance, n - start);
    for (std::size_t i = 0; i < out; ++i) c[start + i] = real.p[i] * scale;
  }
  return c;
}

// Only the correlation itself is kept for the whole buffer: the envelope,
// the window maximum and the energy under the template are worked out as the
// sweep passes, which keeps a two-minute window to one buffer of floats.
std::vector<double> onsets(std::span<const float> samples, double r, double s) {
  // Outside these rates half a second holds no sample or the template does
  // not fit one transform block.
  if (!(r >= 1 && r < 2e6)) return {};
  const auto templ = PopSignal::template_(r);
  const std::size_t L = templ.size();
  const std::size_t n = samples.size();
  if (L == 0 || n < L) return {};

  double Et = 0;
  for (float v : templ) Et += static_cast<double>(v * v);

  const std::vector<float> c = correlate(samples, templ);
  auto e = [&c](std::size_t i) { return std::fabs(c[i]); };

  // Median of each half-second block, then the median of up to five
  // neighbouring block medians as the floor at a block.
  const auto B = static_cast<std::size_t>(std::max(1.0, std::round(r * 0.5)));
  const std::size_t blocks = (n + B - 1) / B;
  std::vector<float> medians(blocks);
  {
    std::vector<float> scratch;
    scratch.reserve(B);
    for (std::size_t q = 0; q < blocks; ++q) {
      const std::size_t a = q * B, b = std::min(n, a + B);
      scratch.clear();
      for (std::size_t i = a; i < b; ++i) scratch.push_back(e(i));
      auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
      std::nth_element(scratch.begin(), mid, scratch.end());
      medians[q] = *mid;
    }
  }
  std::vector<float> floorAt(blocks);
  for (std::size_t q = 0; q < blocks; ++q) {
    // The window shrinks at the ends: block 0 uses blocks 0 to 2. With a full five, two loud
    // blocks cannot lift the floor, because the middle value still comes from a quiet one.
    const std::size_t a = q >= 2 ? q - 2 : 0, b = std::min(q + 3, blocks);
    std::vector<float> near(medians.begin() + static_cast<std::ptrdiff_t>(a),
                            medians.begin() + static_cast<std::ptrdiff_t>(b));
    std::sort(near.begin(), near.end());
    floorAt[q] = near[near.size() / 2];
  }

  // R is the span, 0.15 s, within which two peaks compete for one onset, and H is half of it. At
  // 48000 Hz they are 7200 and 3600 samples.
  const auto R = static_cast<std::size_t>(std::round(r * 0.15));
  const std::size_t H = R / 2;
  if (n < 2) return {};

  // Maxima of e over blocks of 256 samples: the "largest nearby" test looks
  // at whole blocks and scans only the two partial ones at the window's ends.
  constexpr std::size_t kSpan = 256;
  std::vector<float> blockMax((n + kSpan - 1) / kSpan, 0.0f);
  for (std::size_t q = 0; q < blockMax.size(); ++q) {
    float most = 0.0f;
    for (std::size_t i = q * kSpan, stop = std::min(n, i + kSpan); i < stop; ++i) most = std::max(most, e(i));
    blockMax[q] = most;
  }
  // True when no value in [j - H, j + H), cut to the buffer, exceeds ej. Equal values pass, so a
  // flat peak can get through at more than one sample; the spacing test in the sweep then keeps
  // the first.
  auto largestNearby = [&](std::size_t j, float ej) {
    std::size_t i = j >= H ? j - H : 0;
    const std::size_t hi = std::min(j + H, n);
    while (i < hi && i % kSpan != 0) {
      if (e(i++) > ej) return false;
    }
    while (i + kSpan <= hi) {
      if (blockMax[i / kSpan] > ej) return false;
      i += kSpan;
    }
    while (i < hi) {
      if (e(i++) > ej) return false;
    }
    return true;
  };

  std::vector<double> result;
  std::optional<std::size_t> last;
  for (std::size_t j = 1; j + 1 < n; ++j) {
    const float ej = e(j);
    if (ej < e(j - 1) || ej < e(j + 1)) continue;
    if (ej < 8.0f * floorAt[j / B]) continue;
    if (!largestNearby(j, ej)) continue;
    double W = 0;
    for (std::size_t m = j, stop = std::min(j + L, n); m < stop; ++m) W += static_cast<double>(samples[m] * samples[m]);
    if (!(W > 0)) continue;
    // Dividing by both energies makes the measure independent of recording level, with 1 for a
    // perfect match. The floor test asks whether a peak stands out from its surroundings; this one
    // asks whether it has the template's shape. The check on W before it keeps the divisor above
    // zero.
    if (static_cast<double>(ej) / std::sqrt(Et * W) < static_cast<double>(0.3f)) continue;
    if (last && j - *last < R) {
      // A much weaker peak (a word, a knock) accepted just before a pop must
      // not hide the pop: a peak at least twice as strong within the span
      // replaces it. Near-equal peaks (a pop and its echo, two pops) keep the
      // first.
      if (!(ej >= 2.0f * e(*last))) continue;
      // The entry removed is the one last points to, since last is set after each push.
      result.pop_back();
    }
    const float a = c[j - 1], b = c[j], d = c[j + 1];
    const float K = a - 2.0f * b + d;
    float delta = 0.0f;
    // Puts the peak between samples by fitting a parabola through three points. Values 0.6, 1.0,
    // 0.8 give K = -0.6 and delta = 0.17, towards the larger neighbour. Using signed c is fine for
    // an inverted peak, as numerator and K both change sign.
    if (K != 0.0f) delta = std::clamp(0.5f * (a - d) / K, -0.5f, 0.5f);
    result.push_back(s + (static_cast<double>(j) + static_cast<double>(delta)) / r);
    last = j;
  }
  return result;
}

// Needs ascending times. Only the first entry not below t and the one before it can be closest,
// and a tie goes to the earlier.
std::optional<std::size_t> nearest(std::span<const double> times, double t) {
  if (times.empty()) return std::nullopt;
  const auto i = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
  if (i == 0) return 0;
  if (i == times.size()) return i - 1;
  return std::fabs(times[i - 1] - t) <= std::fabs(times[i] - t) ? i - 1 : i;
}

namespace {

struct Pass {
  double pop0 = 0;
  int matched = 0;
  int expected = 0;
  double rmsMs = 0;
};

// Checks each pop expected at pop0 + pt inside range for an onset within 5 ms, and returns pop0
// shifted by the mean error of the hits. Pops outside range count neither as hits nor as misses.
std::optional<Pass> confirmPass(std::span<const double> onsets, std::span<const double> popTimes,
                                double pop0, TimeRange range) {
  struct Record {
    bool hit;
    double residual;
  };
  std::vector<Record> records;
  records.reserve(popTimes.size());
  for (double pt : popTimes) {
    const double e = pop0 + pt;
    if (!(e >= range.lower && e <= range.upper)) continue;
    const auto k = nearest(onsets, e);
    if (k && std::fabs(onsets[*k] - e) <= 0.005) {
      records.push_back({true, onsets[*k] - e});
    } else {
      records.push_back({false, 0});
    }
  }
  double score = 0, best = 0;
  std::size_t prefix = 0;
  // Keeps the leading stretch with the highest running score, so a recording that stops early is
  // not judged on the pops after it. Ten hits reach 4.0; five misses after them drop the score to
  // 1.0, and the prefix stays at 10.
  for (std::size_t i = 0; i < records.size(); ++i) {
    score += records[i].hit ? 0.4 : -0.6;
    if (score > best) {
      best = score;
      prefix = i + 1;
    }
  }
  int M = 0;
  double sum = 0;
  for (std::size_t i = 0; i < prefix; ++i) {
    if (records[i].hit) {
      ++M;
      sum += records[i].residual;
    }
  }
  // An empty prefix has M = 0 and leaves here, which keeps the divisions by M below valid.
  if (M < 8 || M < 0.6 * static_cast<double>(prefix)) return std::nullopt;
  const double mu = sum / M;
  double sq = 0;
  for (std::size_t i = 0; i < prefix; ++i) {
    if (records[i].hit) sq += (records[i].residual - mu) * (records[i].residual - mu);
  }
  // The spread is taken about the mean, so a constant offset goes into pop0 and not into rmsMs.
  return Pass{pop0 + mu, M, static_cast<int>(prefix), std::sqrt(sq / M) * 1000.0};
}

// Depth-first search for twelve gaps, each carrying one nibble, starting at onset k. Onsets that
// fit no gap are skipped, and a choice that leads nowhere is popped again, so stray onsets between
// pops need not spoil the label. The first eight nibbles form the value, highest first, and the
// last four must equal its CRC. out is written only on success.
bool labelSearch(std::span<const double> onsets, std::size_t k, std::vector<int>& nibbles,
                 std::uint32_t& out) {
  if (nibbles.size() == 12) {
    std::uint32_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 4 | static_cast<std::uint32_t>(nibbles[static_cast<std::size_t>(i)]);
    std::uint32_t check = 0;
    for (int i = 8; i < 12; ++i) check = check << 4 | static_cast<std::uint32_t>(nibbles[static_cast<std::size_t>(i)]);
    if (check != UPSICodec::crc16(UPSICodec::bytes(value))) return false;
    if (!UPSICodec::gaps(value)) return false;
    out = value;
    return true;
  }
  for (std::size_t m = k + 1; m < onsets.size(); ++m) {
    const double d = (onsets[m] - onsets[k]) * 1000.0;
    // Times ascend, so once a gap passes the longest valid one, 500 ms plus 6 ms of tolerance,
    // later onsets cannot fit either.
    if (d > 506) return false;
    const double v = std::round((d - 200) / 20);
    // A gap of 283 ms gives v = 4, whose nominal gap is 280, and 3 ms off is accepted. A gap of
    // 290 ms rounds to v = 5, nominal 300, and is refused.
    if (v >= 0 && v <= 15 && std::fabs(d - (200 + 20 * v)) <= 6) {
      nibbles.push_back(static_cast<int>(v));
      if (labelSearch(onsets, m, nibbles, out)) return true;
      nibbles.pop_back();
    }
  }
  return false;
}

}  // namespace

std::optional<Cook> confirm(std::span<const double> onsets, UPSI upsi, std::span<const double> popTimes,
                            double pop0, std::optional<TimeRange> range) {
  if (onsets.empty()) return std::nullopt;
  // Without a range, only pops between the first and last onset, widened by 0.1 s, are expected.
  const TimeRange r = range.value_or(TimeRange{onsets.front() - 0.1, onsets.back() + 0.1});
  const auto first = confirmPass(onsets, popTimes, pop0, r);
  if (!first) return std::nullopt;
  // The first pass starts from a single onset, whose own timing error shifts every expected pop.
  // Repeating from the averaged start can bring in hits that had fallen just outside the 5 ms
  // limit.
  const auto second = confirmPass(onsets, popTimes, first->pop0, r);
  if (!second) return std::nullopt;
  return Cook{upsi, second->pop0, second->matched, second->expected, second->rmsMs};
}

std::optional<std::uint32_t> readLabel(std::span<const double> onsets, std::size_t starts) {
  if (starts >= onsets.size()) return std::nullopt;
  std::vector<int> nibbles;
  nibbles.reserve(12);
  std::uint32_t value = 0;
  if (labelSearch(onsets, starts, nibbles, value)) return value;
  return std::nullopt;
}

std::optional<Cook> readCook(std::span<const double> onsets, std::optional<UPSI> known,
                             std::optional<TimeRange> range) {
  const std::size_t count = onsets.size();
  if (count < 8) return std::nullopt;
  if (count >= 13) {
    // Twelve gaps need thirteen onsets, so later starts cannot hold a whole label.
    for (std::size_t i = 0; i + 13 <= count; ++i) {
      const auto v = readLabel(onsets, i);
      if (!v) continue;
      if (known && known->value != *v) continue;
      const auto times = UPSI(*v).popTimes();
      if (!times) continue;
      if (auto cook = confirm(onsets, UPSI(*v), *times, onsets[i], range)) return cook;
    }
  }
  if (!known) return std::nullopt;
  const auto times = known->popTimes();
  if (!times) return std::nullopt;

  // Packs four gaps in milliseconds into one 64-bit key, 16 bits each. Gaps outside 0 to 65535 are
  // refused, as they would spill into their neighbours.
  auto key = [](const long g[4]) -> std::optional<std::uint64_t> {
    std::uint64_t k = 0;
    for (int i = 0; i < 4; ++i) {
      if (g[i] < 0 || g[i] > 0xFFFF) return std::nullopt;
      k = k << 16 | static_cast<std::uint64_t>(g[i]);
    }
    return k;
  };
  std::unordered_map<std::uint64_t, std::size_t> index;
  const auto& pt = *times;
  for (std::size_t g = 0; g + 5 <= pt.size(); ++g) {
    long gaps[4];
    for (int i = 0; i < 4; ++i) gaps[i] = std::lround((pt[g + static_cast<std::size_t>(i) + 1] - pt[g + static_cast<std::size_t>(i)]) * 1000.0);
    // emplace keeps the first position when the same four gaps occur again in the pattern.
    if (auto k = key(gaps)) index.emplace(*k, g);
  }
  for (std::size_t s = 0; s + 5 <= count; ++s) {
    long gaps[4];
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      const double d = (onsets[s + static_cast<std::size_t>(i) + 1] - onsets[s + static_cast<std::size_t>(i)]) * 1000.0;
      // Rounding to 10 ms absorbs timing error so that the lookup can be exact: 283 ms becomes
      // 280. The size limit that follows also rejects NaN before the cast to long.
      const double rounded = std::round(d / 10) * 10;
      if (std::fabs(d - rounded) > 6 || !(std::fabs(rounded) < 1e9)) ok = false;
      gaps[i] = static_cast<long>(rounded);
    }
    if (!ok) continue;
    const auto k = key(gaps);
    if (!k) continue;
    const auto found = index.find(*k);
    if (found == index.end()) continue;
    // Subtracting the matched pop's own time from the onset gives where the pattern would have
    // started. If confirm refuses that start, the next run of five onsets is tried.
    if (auto cook = confirm(onsets, *known, pt, onsets[s] - pt[found->second], range)) return cook;
  }
  return std::nullopt;
}

}  // namespace corvel::pop::PopReader
