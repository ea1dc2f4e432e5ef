#include "src/core/export/file_url.h"

#include <cstring>
#include <system_error>

namespace corvel::core {

std::string fileURL(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  const std::string raw = absolute.lexically_normal().string();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : raw) {
    // Zero is ruled out before the strchr call, which would otherwise find the string's own
    // terminator.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      (c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
    if (keep) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // High four bits first: byte 0xC3 becomes "%C3".
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string lastPathComponent(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // A trailing slash leaves the file name empty, so "/Shows/Ep 1/" steps up to "/Shows/Ep 1" and
  // yields "Ep 1"; the root is left alone.
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.filename().string();
}

}  // namespace corvel::core
