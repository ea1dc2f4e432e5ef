// Decides, block by block, which channel strip's microphone is speaking: the
// loudest strip at or above the threshold, switching only after another
// strip has dominated the current one for `hold` seconds.
//
// A plain value owned by the microphone router and fed from its serial queue,
// blocks in time order. No locking, no allocation.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace corvel::core {

class MicActivityDetector {
 public:
  struct Span {
    int strip = 0;
    double start = 0;
    double end = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };

  float threshold;
  float dominance;
  double hold;

  MicActivityDetector(float threshold, float dominance, double hold)
      : threshold(threshold), dominance(dominance), hold(hold) {}

  // One optional level per strip (RMS, full scale 1); zero or one span, without allocating.
  std::optional<Span> feed(std::span<const std::optional<float>> levels, double start, double duration);

  std::optional<int> current() const { return current_; }

 private:
  struct Challenger {
    int strip;
    double since;
  };
  std::optional<int> current_;
  std::optional<Challenger> challenger_;
};

}  // namespace corvel::core
