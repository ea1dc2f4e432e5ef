/*
 * Works out what a shoot folder is called and creates it on disk. A typed name is cleaned by
 * folderName(), which falls back to the dated name() when nothing usable remains. make() then
 * looks at what already has that path before it copies or creates anything, so an existing folder
 * is returned as it is.
 */
#include "src/core/session/shoot_maker.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "src/base/unicode.h"
#include "src/core/session/session_store.h"

namespace corvel::core::ShootMaker {

namespace fs = std::filesystem;

fs::path templateFolder() {
  const char* home = std::getenv("HOME");
  return fs::path(home && home[0] ? home : "/") / "Documents/Work/00_Example Project";
}

std::string name(base::Date date) {
  // floor() and not a plain cast, which cuts toward zero: half a second before 1970 must give -1,
  // not 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "Podcast_%02d_%02d", local.tm_mon + 1, local.tm_mday);
  return buffer;
}

std::string folderName(std::string_view typed, base::Date date) {
  std::string text(typed);
  for (char& c : text) {
    if (c == '/' || c == ':') c = '-';
  }
  text = base::unicode::trimmed(text);
  const std::size_t dots = text.find_first_not_of('.');
  text = dots == std::string::npos ? std::string() : text.substr(dots);
  // Removing dots can bare more white space: ". . x" becomes " . x" and then ". x".
  text = base::unicode::trimmed(text);
  return text.empty() ? name(date) : text;
}

fs::path make(const fs::path& parent, const std::string& shootName, const fs::path& templateFolder) {
  const fs::path shoot = parent / shootName;
  std::error_code ec;
  // With an error code a missing item is an ordinary answer, not an exception.
  const fs::file_status status = fs::status(shoot, ec);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) return shoot;
    throw fs::filesystem_error("a file that is not a folder is in the way of the shoot folder", shoot,
                               std::make_error_code(std::errc::not_a_directory));
  }
  if (fs::is_directory(templateFolder, ec)) {
    fs::copy(templateFolder, shoot, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // Creates the shoot folder too when no template was copied, and accepts a sessions folder the
  // template brought along.
  fs::create_directories(shoot / SessionStore::shootSessionsFolder);
  return shoot;
}

fs::path make(const fs::path& parent, const fs::path& templateFolder, base::Date date) {
  return make(parent, name(date), templateFolder);
}

}  // namespace corvel::core::ShootMaker
