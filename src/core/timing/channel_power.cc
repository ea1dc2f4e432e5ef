#include "src/core/timing/channel_power.h"

#include <algorithm>

namespace corvel::core::ChannelPower {

namespace {

double square(float v) { return static_cast<double>(v) * static_cast<double>(v); }

}  // namespace

void sumsOfSquares(std::span<const std::span<const float>> channels, std::size_t frames, std::span<double> out) {
  const std::size_t count = std::min(channels.size(), out.size());
  std::size_t c = 0;
  // Four running sums at once: each is a chain of dependent additions, and
  // four chains keep the adder busy where one would wait on itself.
  for (; c + 4 <= count; c += 4) {
    const float* a = channels[c].data();
    const float* b = channels[c + 1].data();
    const float* d = channels[c + 2].data();
    const float* e = channels[c + 3].data();
    const std::size_t n = std::min({frames, channels[c].size(), channels[c + 1].size(), channels[c + 2].size(),
                                    channels[c + 3].size()});
    double sa = 0, sb = 0, sd = 0, se = 0;
    for (std::size_t j = 0; j < n; ++j) {
      sa += square(a[j]);
      sb += square(b[j]);
      sd += square(d[j]);
      se += square(e[j]);
    }
    // A shorter channel stops early; the longer ones go on alone.
    const double sums[4] = {sa, sb, sd, se};
    for (std::size_t k = 0; k < 4; ++k) {
      double s = sums[k];
      const auto channel = channels[c + k];
      for (std::size_t j = n; j < std::min(frames, channel.size()); ++j) s += square(channel[j]);
      out[c + k] = s;
    }
  }
  for (; c < count; ++c) {
    double s = 0;
    const auto channel = channels[c];
    for (std::size_t j = 0; j < std::min(frames, channel.size()); ++j) s += square(channel[j]);
    out[c] = s;
  }
}

}  // namespace corvel::core::ChannelPower
