// The bytes of a WAV file of 32-bit float samples (IEEE float format), the
// form in which the studio keeps raw audio for people to inspect (line-up
// evidence) and tests write their fixtures. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace corvel::platform {

// One RIFF/WAVE file with a "fmt " chunk (format 3, 32 bits) and one "data"
// chunk, channels interleaved; every channel as long as the first.
std::string floatWavBytes(std::span<const std::vector<float>> channels, double rate);

}  // namespace corvel::platform
