// Constants of the sync pattern, its own frame-rate choice and the flash
// level over time that the playing device shows with every pop.
//
// Pure values and functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::pop {

enum class FrameRate { r23_976, r24, r29_97, r59_94 };

inline constexpr std::array<FrameRate, 4> allFrameRates = {FrameRate::r23_976, FrameRate::r24,
                                                           FrameRate::r29_97, FrameRate::r59_94};
std::string_view rawValue(FrameRate rate);
std::optional<FrameRate> frameRateFromRaw(std::string_view raw);
double framesPerSecond(FrameRate rate);

namespace PopPattern {
inline constexpr double flashFade = 0.08;
inline constexpr double startDelay = 2.0;
inline constexpr int maxDurationMS = 60000;
inline constexpr int minDurationMS = 30000;
inline constexpr double loopGap = 0.8;
inline constexpr int fullAtPops = 30;
// Two frames at the rate.
double flashHold(FrameRate rate);
double loopPeriod(const std::vector<double>& popTimes);
}  // namespace PopPattern

struct FlashTimeline {
  std::vector<double> popTimes;  // ascending, seconds
  double hold = 0;               // seconds at full level after each pop

  FlashTimeline(FrameRate rate, std::vector<double> popTimes);
  // 1 from each pop for `hold`, then a linear fade to 0 over flashFade.
  double level(double t) const;
  // Number of pops at or before t.
  int popsDone(double t) const;

  friend bool operator==(const FlashTimeline&, const FlashTimeline&) = default;
};

}  // namespace corvel::pop
