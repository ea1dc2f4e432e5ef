/*
 * Keeps compressor settings within their ranges, stores them, and runs the compression of one or
 * many channels. Settings become per-sample coefficients, which go to compressor_lanes::run
 * together with the sample pointers and each compressor's `reduction_`. That value is the state
 * carried between blocks, so a compressor must stay with its channel and get its blocks in order.
 */
#include "src/core/timing/compressor.h"

#include <algorithm>
#include <cmath>

#include "src/core/timing/compressor_lanes.h"

namespace corvel::core {

const CompressorSettings CompressorSettings::standard{};

namespace {
double clampTo(const ClosedRange& r, double v) { return v < r.lower ? r.lower : (v > r.upper ? r.upper : v); }
}  // namespace

// Works on a copy, and `isOn` passes through unchanged.
CompressorSettings CompressorSettings::clamped() const {
  CompressorSettings s = *this;
  s.threshold = clampTo(thresholdRange, threshold);
  s.ratio = clampTo(ratioRange, ratio);
  s.attack = clampTo(attackRange, attack);
  s.release = clampTo(releaseRange, release);
  s.makeup = clampTo(makeupRange, makeup);
  return s;
}

void to_json(base::Json& out, const CompressorSettings& s) {
  out = base::Json{{"isOn", s.isOn},     {"threshold", s.threshold}, {"ratio", s.ratio},
                   {"attack", s.attack}, {"release", s.release},     {"makeup", s.makeup}};
}

void from_json(const base::Json& in, CompressorSettings& s) {
  base::requireObject(in);
  s.isOn = base::required<bool>(in, "isOn");
  s.threshold = base::required<double>(in, "threshold");
  s.ratio = base::required<double>(in, "ratio");
  s.attack = base::required<double>(in, "attack");
  s.release = base::required<double>(in, "release");
  s.makeup = base::required<double>(in, "makeup");
}

CompressorSettings CompressorStore::load(const base::SettingsStore& store) {
  const auto stored = store.get(key);
  if (!stored) return CompressorSettings::standard;
  try {
    // Clamping after the read brings a stored number outside its range to the nearest limit
    // instead of discarding all the settings.
    return base::read<CompressorSettings>(*stored).clamped();
  } catch (const base::JsonError&) {
    return CompressorSettings::standard;
  }
}

void CompressorStore::save(base::SettingsStore& store, const CompressorSettings& settings) {
  store.set(key, settings.clamped());
}

namespace {

compressor_lanes::Coefficients coefficients(const CompressorSettings& settings, double sampleRate) {
  // Clamped here too, so callers may pass settings as they are. `isOn` plays no part in the
  // processing; whether to call it is left to the caller.
  const CompressorSettings s = settings.clamped();
  compressor_lanes::Coefficients c;
  // The factor by which a distance shrinks per sample, falling to 1/e after the attack time. An
  // attack of 0.01 at 48000 Hz spans 480 samples and gives exp(-1/480), about 0.9979.
  c.attack = std::exp(-1.0 / (sampleRate * s.attack));
  c.release = std::exp(-1.0 / (sampleRate * s.release));
  // The share of the excess over the threshold that is taken away: a ratio of 4 gives 0.75, a
  // ratio of 1 gives 0.
  c.slope = 1.0 - 1.0 / s.ratio;
  c.threshold = s.threshold;
  c.makeup = s.makeup;
  return c;
}

}  // namespace

void Compressor::process(std::span<float> samples, const CompressorSettings& settings, double sampleRate) {
  float* channel = samples.data();
  compressor_lanes::run(compressor_lanes::best(), &channel, 1, samples.size(), &reduction_,
                        coefficients(settings, sampleRate));
}

void Compressor::processChannels(std::span<Compressor> compressors, std::span<const std::span<float>> channels,
                                 const CompressorSettings& settings, double sampleRate) {
  const std::size_t count = std::min(compressors.size(), channels.size());
  constexpr std::size_t kBatch = 32;
  Compressor* pointers[kBatch];
  // Builds the pointer list in pieces to avoid allocating: 70 compressors go through as 32, 32 and
  // 6.
  for (std::size_t from = 0; from < count; from += kBatch) {
    const std::size_t n = std::min(kBatch, count - from);
    for (std::size_t k = 0; k < n; ++k) pointers[k] = &compressors[from + k];
    processChannels(std::span<Compressor* const>(pointers, n), channels.subspan(from, n), settings, sampleRate);
  }
}

// Compressors and channels pair up by index, and extras on either side are left alone. A
// compressor should appear only once, since lanes in one batch start from copies of its state and
// the last one written back would win.
void Compressor::processChannels(std::span<Compressor* const> compressors, std::span<const std::span<float>> channels,
                                 const CompressorSettings& settings, double sampleRate) {
  const auto c = coefficients(settings, sampleRate);
  const std::size_t count = std::min(compressors.size(), channels.size());
  // Batches of channels of one length, gathered on the stack.
  constexpr std::size_t kBatch = 32;
  float* pointers[kBatch];
  double reductions[kBatch];
  std::size_t inBatch = 0, frames = 0, first = 0;
  auto flush = [&] {
    if (inBatch == 0) return;
    compressor_lanes::run(compressor_lanes::best(), pointers, inBatch, frames, reductions, c);
    // A batch is an unbroken run of indices starting at `first`, so lane k belongs to compressor
    // first + k.
    for (std::size_t k = 0; k < inBatch; ++k) compressors[first + k]->reduction_ = reductions[k];
    inBatch = 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    // One run takes a single frame count, so a change of length closes the batch. Lengths 480, 480
    // and 512 give a batch of two and then one of one.
    if (inBatch == kBatch || (inBatch > 0 && channels[i].size() != frames)) flush();
    if (inBatch == 0) {
      first = i;
      frames = channels[i].size();
    }
    pointers[inBatch] = channels[i].data();
    reductions[inBatch] = compressors[i]->reduction_;
    ++inBatch;
  }
  // The loop flushes only when a further channel arrives, so the last batch is still waiting here.
  flush();
}

}  // namespace corvel::core
