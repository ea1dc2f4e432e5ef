#include "src/core/link/playback_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvel::core {

double PlaybackRules::rate(double nearest) {
  if (std::isnan(nearest)) return 1.0;
  // Clamped first, so an infinite value still has a nearest rate.
  nearest = std::clamp(nearest, rates.front(), rates.back());
  double best = rates[0];
  for (double r : rates) {
    // Strictly closer only, so a tie keeps the lower rate.
    if (std::fabs(nearest - r) < std::fabs(nearest - best)) best = r;
  }
  return best;
}

std::string PlaybackRules::rateLabel(double value) {
  const double r = rate(value);
  char text[32];
  if (r == std::floor(r)) {
    std::snprintf(text, sizeof text, "%.0f", r);
  } else {
    std::snprintf(text, sizeof text, "%g", r);
  }
  return std::string(text) + "\u00D7";
}

}  // namespace corvel::core
