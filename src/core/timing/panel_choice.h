// Two deciders of which strip's camera panel is shown beside the transcript:
// `LoudestMic` names the loudest strip of each second of live audio, and
// `PanelSwitcher` follows a wanted strip while holding every cut for a
// minimum time.
//
// Plain values, each owned by one caller on one queue or thread.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace corvel::core {

class LoudestMic {
 public:
  struct Decision {
    std::optional<int> strip;  // absent when every strip was near silence
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  static constexpr double interval = 1.0;
  static constexpr float silence = 0.003f;

  // A decision when this block completes a second of contiguous audio.
  std::optional<Decision> feed(std::span<const std::optional<float>> levels, double start, double duration);

 private:
  std::vector<double> sums_;
  double weight_ = 0;
  std::optional<double> windowStart_;
  std::optional<double> expected_;
};

class PanelSwitcher {
 public:
  double minimumHold = 3.0;

  // The strip to show at `time`, given the strip wanted then.
  std::optional<int> update(std::optional<int> wanted, double time);
  // Forgets the last cut and update times (after a seek); `shown` stays.
  void reset();
  std::optional<int> shown() const { return shown_; }

 private:
  std::optional<int> shown_;
  double lastCut_ = -std::numeric_limits<double>::infinity();
  double lastTime_ = -std::numeric_limits<double>::infinity();
};

}  // namespace corvel::core
