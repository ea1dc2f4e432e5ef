// File locations written into editor exports as "file://" URLs.
//
// The path is made absolute and percent-encoded as a URL path (UTF-8 bytes,
// upper-case hex); letters, digits, "-._~", the sub-delimiters "!$&'()*+,;="
// and ":@/" stay as they are. Pure; any thread; never throws.
#pragma once

#include <filesystem>
#include <string>

namespace corvel::core {

std::string fileURL(const std::filesystem::path& path);

// The last path component, as the export names a clip's file.
std::string lastPathComponent(const std::filesystem::path& path);

}  // namespace corvel::core
