// Shoot folders: the production a day's recordings belong to.
//
// make() copies the template tree into parent/name and makes sure the
// sessions folder "04_Project Files/05_Corvel" exists inside it (the root of
// SessionStore::forShoot). An existing folder of that name is reopened
// unchanged; an existing item that is not a folder is refused, since it can
// never hold sessions. Stateless; blocking file I/O; throws std::system_error
// (std::filesystem::filesystem_error) unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "src/base/date.h"

namespace corvel::core::ShootMaker {

// ~/Documents/Work/00_Example Project; nothing on disk is examined.
std::filesystem::path templateFolder();

// "Podcast_MM_DD" of the date in local time.
std::string name(base::Date date);

// The typed name made usable as a folder name: "/" and ":" become "-",
// surrounding white space and leading dots go; the default name when nothing
// is left. Never empty.
std::string folderName(std::string_view typed, base::Date date);

// parent/name, made from the template (when it exists) with its sessions
// folder; returned unchanged when a folder of that name already exists.
std::filesystem::path make(const std::filesystem::path& parent, const std::string& name,
                           const std::filesystem::path& templateFolder);
std::filesystem::path make(const std::filesystem::path& parent, const std::filesystem::path& templateFolder,
                           base::Date date);

}  // namespace corvel::core::ShootMaker
