// The machine's thermal state, as far as the kernel tells it: whether any
// thermal zone has reached the temperature at which the system starts to
// slow itself down. Capture and streaming read it to explain frames they
// could not keep.
//
// Reads sysfs on every call (a handful of small files); any thread; never
// throws. A machine without thermal zones is never under pressure.
#pragma once

#include <filesystem>

namespace corvel::platform {

// True when a zone's temperature is at or above its lowest "passive", "hot"
// or "critical" trip point.
bool thermalStateIsSerious(const std::filesystem::path& zones = "/sys/class/thermal");

}  // namespace corvel::platform
