// Reads SMPTE linear timecode from audio: a level detector with hysteresis,
// biphase-mark decoding with a tracked bit period, the 80-bit frame with its
// sync word, and the frame rate measured from the spacing of frames.
//
// A plain value fed from one serial queue ("timecode"); made afresh when the
// sample rate changes. `feed` does constant work per sample and allocates
// only for the frames it returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/core/timing/timecode.h"

namespace corvel::core {

class LTCDecoder {
 public:
  struct Frame {
    Timecode timecode;
    // Sample index (counted since construction) of the transition that ended
    // the frame's last bit.
    long long endSample = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
  };

  explicit LTCDecoder(double sampleRate);

  std::vector<Frame> feed(std::span<const float> samples);

  // Frames per second from the spacing of recent frames; absent with fewer
  // than 8 intervals. Intervals longer than 1.5 times their median (a frame
  // lost to a dropout or a noise burst) are left out, so a gap in the signal
  // cannot pull the rate away from the one actually running.
  std::optional<double> measuredRate() const;
  // The standard rate nearest the measured one; 30000/1001 for drop-frame.
  std::optional<double> standardRate(bool dropFrame) const;

 private:
  void push(std::uint8_t bit, std::vector<Frame>& out);
  std::uint8_t bitAt(int position) const;  // 0 is the oldest of the 80

  double sampleRate_;
  long long sample_ = 0;
  bool level_ = false;
  long long lastCrossing_ = 0;
  double bitPeriod_;
  bool halfPending_ = false;
  std::array<std::uint8_t, 80> bits_{};
  int bitHead_ = 0;   // index of the slot the next bit goes to
  int bitCount_ = 0;
  std::uint32_t recent_ = 0;  // the last 16 bits, newest in bit 0
  std::optional<long long> lastFrameEnd_;
  std::array<long long, 60> intervals_{};
  int intervalHead_ = 0;
  int intervalCount_ = 0;
};

}  // namespace corvel::core
