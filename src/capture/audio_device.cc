/*
 * Looks the device up afresh in the current backend's list, matching by uid alone, so an outdated
 * id or name does not matter.
 */
#include "src/capture/audio_device.h"

namespace corvel::capture {

std::optional<platform::AudioDeviceInfo> currentInfo(const AudioDevice& device) {
  for (auto& d : platform::AudioBackend::current()->devices()) {
    if (d.uid == device.uid) return d;
  }
  return std::nullopt;
}

}  // namespace corvel::capture
