// The desktop's Trash (the freedesktop.org trash of the user's data folder)
// and the byte counts shown beside what goes there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvel::app {

// Moves the file into $XDG_DATA_HOME/Trash/files with its .trashinfo, as the
// file manager does; false when it cannot (another file system, no rights).
bool moveToTrash(const std::filesystem::path& file);

// "1.2 GB", "340 KB", "12 bytes": decimal units, as file managers show sizes.
std::string byteCount(std::int64_t bytes);

}  // namespace corvel::app
