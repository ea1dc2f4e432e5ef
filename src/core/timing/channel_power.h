// The power of the channels of one captured buffer: each channel's sum of
// squares, the raw material of the automatic mix's powers and of the strips'
// levels (the root mean square). Several channels are summed side by side,
// each in its own sample order, so the sums are exactly those of a plain loop
// over each channel and come several times faster. Pure; no allocation.
#pragma once

#include <cstddef>
#include <span>

namespace corvel::core::ChannelPower {

// out[i] = sum over the first `frames` samples of channels[i] (fewer when the
// channel is shorter) of the sample squared, each widened to double first.
// `out` must hold a value per channel.
void sumsOfSquares(std::span<const std::span<const float>> channels, std::size_t frames, std::span<double> out);

}  // namespace corvel::core::ChannelPower
