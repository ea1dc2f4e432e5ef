// An audio input or output device as the rest of the system names it: an id
// valid while the audio layer runs, a persistent uid (the key of per-device
// settings) and the name the user sees. Equal and hashed over all three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "src/platform/audio/audio_backend.h"

namespace corvel::capture {

struct AudioDevice {
  std::uint32_t id = 0;
  std::string uid;
  std::string name;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// What the audio layer knows of the device now (found by uid, which outlives
// ids); none when it is gone. Never throws.
std::optional<platform::AudioDeviceInfo> currentInfo(const AudioDevice& device);

}  // namespace corvel::capture

template <>
struct std::hash<corvel::capture::AudioDevice> {
  std::size_t operator()(const corvel::capture::AudioDevice& d) const noexcept {
    std::size_t h = std::hash<std::uint32_t>{}(d.id);
    h ^= std::hash<std::string>{}(d.uid) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::string>{}(d.name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};
