// The transcriber's automatic mix: each microphone's gain is its share of
// the total recent power, so the loudest microphone dominates and quieter
// open microphones are turned down.
//
// A plain value owned by the audio input and called under its lock from the
// capture thread. `mixInto` allocates nothing once its lists have their size.
#pragma once

#include <span>
#include <vector>

namespace corvel::core {

class AutoMixer {
 public:
  // One block per microphone, all of the first block's length; returns the
  // mono mix. No inputs give nothing; one input comes back unchanged.
  std::vector<float> mix(std::span<const std::span<const float>> inputs, double sampleRate);
  // The same into a caller's buffer, which is resized to the block length.
  void mixInto(std::span<const std::span<const float>> inputs, double sampleRate, std::vector<float>& out);

  // The gain of each input reached at the end of the last block.
  const std::vector<double>& gains() const { return gains_; }

 private:
  std::vector<double> gains_;
  std::vector<double> power_;
  std::vector<double> target_;
};

}  // namespace corvel::core
