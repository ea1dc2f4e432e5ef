// The name people know this computer by: the desktop's pretty host name
// (PRETTY_HOSTNAME in /etc/machine-info, what the desktop's settings show),
// else the system host name. None when neither gives a usable text. Reads
// files; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvel::platform {

std::optional<std::string> computerName();
// The same, reading the pretty name from `machineInfo` (tests).
std::optional<std::string> computerName(const std::filesystem::path& machineInfo);

}  // namespace corvel::platform
