/*
 * Moves a file into the desktop's trash and words byte counts for display. moveToTrash() takes the
 * root from trashFolder(), picks a name free there, writes the record with the path run through
 * encoded(), and only then renames the file into place. byteCount() stands apart and shares no
 * state with it.
 */
#include "src/app/trash.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

namespace corvel::app {
namespace {

std::filesystem::path trashFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".local/share/Trash";
}

// Percent-encodes a path as the trash info's Path= key wants it.
std::string encoded(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      // Four chars hold the percent sign, two hex digits and the terminator: a space becomes %20.
      // The unsigned loop variable keeps UTF-8 bytes above 127 to two digits.
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

}  // namespace

bool moveToTrash(const std::filesystem::path& file) {
  std::error_code ec;
  const auto trash = trashFolder();
  std::filesystem::create_directories(trash / "files", ec);
  std::filesystem::create_directories(trash / "info", ec);
  if (ec) return false;
  const auto absolute = std::filesystem::absolute(file, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) return false;
  std::string name = absolute.filename().string();
  const std::string stem = absolute.stem().string();
  const std::string ext = absolute.extension().string();
  // The file and its record share one name, so it must be free in both folders: with take.wav
  // there, take.2.wav is tried, then take.3.wav.
  for (int n = 2; std::filesystem::exists(trash / "files" / name, ec) || std::filesystem::exists(trash / "info" / (name + ".trashinfo"), ec); ++n) {
    name = stem + "." + std::to_string(n) + ext;
  }
  const auto info = trash / "info" / (name + ".trashinfo");
  {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::ofstream out(info);
    out << "[Trash Info]\nPath=" << encoded(absolute.string()) << "\nDeletionDate=" << date << "\n";
    if (!out) return false;
  }
  std::filesystem::rename(absolute, trash / "files" / name, ec);
  // A rename cannot cross file systems; the record is then removed so that it does not describe a
  // file that never arrived.
  if (ec) {
    std::filesystem::remove(info, ec);
    return false;
  }
  return true;
}

std::string byteCount(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  // Starts below the array because values from 1000 up pass the loop at least once: 340000 divides
  // once to 340 and takes index 0, "340 KB".
  int unit = -1;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char buffer[32];
  if (value < 10) {
    std::snprintf(buffer, sizeof buffer, "%.1f %s", std::round(value * 10) / 10, units[unit]);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.0f %s", std::round(value), units[unit]);
  }
  return buffer;
}

}  // namespace corvel::app
