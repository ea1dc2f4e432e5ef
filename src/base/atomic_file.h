// Atomic replacement of a file's contents.
//
// writeFileAtomically() writes the bytes to a temporary file in the destination's
// own folder, flushes it to disk, and renames it over the destination in one
// step: a reader, or a process that crashes mid-write, sees either the whole old
// file or the whole new one, never a mix or a truncated file. The temporary file
// is removed when any step fails. Thread-safe; blocks on disk I/O; throws
// std::system_error with the failing call's errno on failure.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvel::base {

void writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace corvel::base
