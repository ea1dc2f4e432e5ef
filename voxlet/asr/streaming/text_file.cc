/*
 * Reads a whole file into a string and tests whether a path exists.
 */
#include "voxlet/asr/streaming/text_file.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace voxlet {

std::string readTextFile(const std::filesystem::path& path) {
  std::error_code ec;
  // On POSIX systems a folder can open for reading, so it is refused first; a missing path gives
  // false here and is reported by the open below.
  if (std::filesystem::is_directory(path, ec))
    throw std::system_error(std::make_error_code(std::errc::is_a_directory), "Cannot read " + path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno ? errno : ENOENT;
    throw std::system_error(code, std::generic_category(), "Cannot read " + path.string());
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "Cannot read " + path.string());
  return text.str();
}

bool pathExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace voxlet
