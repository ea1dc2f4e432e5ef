// Measures how far the video input's own audio runs behind the microphones:
// both become level envelopes on host time (`EnvelopeTrack`), a window of each
// is cross-correlated every few seconds (`WaveformMatch::lag`) and the lags
// found are combined into one consensus delay (`DelayMeter::delay`).
//
// Plain values without locks. The sync meter owns one `DelayMeter` per
// recording and feeds it on its own serial queue, never on the capture
// thread: a match costs about 20 million multiply-adds.
#pragma once

#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace corvel::core {

namespace WaveformMatch {

struct Result {
  double lag = 0;         // seconds the delayed signal is later than the reference
  double confidence = 0;  // peak correlation score, limited to 0...1
  friend bool operator==(const Result&, const Result&) = default;
};

// Normalised cross-correlation over lags -maxLag...+maxLag; absent when the
// range is too long for the envelopes or either window is flat.
std::optional<Result> lag(std::span<const float> reference, std::span<const float> delayed, double rate,
                          double maxLag);
// The median lag of the confident results, refined to the inliers within
// `tolerance`; absent with fewer than three of either.
std::optional<double> consensus(std::span<const Result> results, double minConfidence, double tolerance);

}  // namespace WaveformMatch

class EnvelopeTrack {
 public:
  EnvelopeTrack(double rate, double capacity) : rate_(rate), capacity_(capacity) {}

  // Samples of one channel; the host time of the first. A jump of more than
  // 50 ms from the previous end starts the track afresh.
  void append(std::span<const float> samples, double sampleRate, double host);
  // Envelope values of [from, from + duration), or absent when not covered.
  std::optional<std::vector<float>> window(double from, double duration) const;

  double rate() const { return rate_; }
  double capacity() const { return capacity_; }
  std::optional<double> end() const { return endHost_; }
  std::optional<double> start() const;
  std::size_t count() const { return values_.size(); }

 private:
  double rate_;
  double capacity_;
  std::deque<float> values_;
  std::optional<double> endHost_;
  float sum_ = 0;
  long long count_ = 0;
  double phase_ = 0;
};

class DelayMeter {
 public:
  double interval = 20.0;
  double earlyInterval = 5.0;
  double window = 10.0;

  void feedMic(std::span<const float> samples, double sampleRate, double host);
  void feedReference(std::span<const float> samples, double sampleRate, double host);

  const std::vector<WaveformMatch::Result>& results() const { return results_; }
  const EnvelopeTrack& mic() const { return mic_; }
  const EnvelopeTrack& reference() const { return reference_; }
  // Consensus of the results with confidence at least 0.5 within 20 ms.
  std::optional<double> delay() const;

 private:
  void matchIfDue();

  EnvelopeTrack mic_{1000.0, 30.0};
  EnvelopeTrack reference_{1000.0, 30.0};
  double lastMatch_ = -std::numeric_limits<double>::infinity();
  std::vector<WaveformMatch::Result> results_;
};

}  // namespace corvel::core
