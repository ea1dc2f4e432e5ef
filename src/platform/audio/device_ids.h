// What the audio backends share about the ids they give devices.
#pragma once

#include <cstdint>

namespace corvel::platform {

// Set in the id of every output, so that an input and an output never share one.
inline constexpr std::uint32_t kOutputIdBit = 0x80000000u;

}  // namespace corvel::platform
