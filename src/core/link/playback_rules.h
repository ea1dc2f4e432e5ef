// The fixed numbers of streaming a past session to a viewer, and the rate
// rules both ends share. The pacing records that use them are in
// past_stream_pacing.h (host) and viewer_play_pacing.h (viewer).
#pragma once

#include <array>
#include <cmath>
#include <string>

namespace corvel::core {

class PlaybackRules {
 public:
  PlaybackRules() = delete;

  static constexpr int cap = 4;                    // past streams at once
  static constexpr int capWhileRecording = 2;      // the same while recording
  static constexpr std::array<double, 3> rates{1.0, 1.5, 2.0};
  static constexpr double frameRate = 15.0;        // picture rate at full pace
  static constexpr double reducedFrameRate = 7.5;  // picture rate at reduced pace
  static constexpr int maxBitrateBps = 1'000'000;
  static constexpr int opusBitrate = 64'000;
  static constexpr double packetDuration = 0.02;   // one past-audio packet
  static constexpr double audioLead = 0.2;         // sound pacing margin, scaled by the rate
  static constexpr double viewerSendInterval = 0.25;
  static constexpr double seekInterval = 0.5;
  static constexpr int rebuildsPerSecond = 4;
  static constexpr int messagesPerSecond = 40;
  static constexpr double openInterval = 1.0;
  static constexpr double stateInterval = 1.0;
  static constexpr double idleAfter = 600;
  static constexpr double resendInterval = 2.0;

  static constexpr int capFor(bool recording) { return recording ? capWhileRecording : cap; }
  // A rate a player can run at: a number above zero.
  static bool isUsableRate(double rate) { return std::isfinite(rate) && rate > 0; }

  // The nearest offered rate; a value that is not a number gives 1.0 and a
  // value halfway between two rates gives the lower one.
  static double rate(double nearest);
  // The nearest rate as a short label: "1×", "1.5×", "2×".
  static std::string rateLabel(double rate);
};

}  // namespace corvel::core
