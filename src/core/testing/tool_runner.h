// Test support: runs the Debian tools that check our exports from the outside
// (xmllint, unzip, ffprobe) and hands back what they print.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace corvel::core::testing {

struct ToolResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

inline ToolResult runTool(const std::string& command) {
  ToolResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fixture folder made once per machine (every test process would
// otherwise make it again): `make` fills a private folder, which is then
// moved into place whole; when another process was first, its folder stays.
// `marker` is a file the finished folder holds.
inline std::filesystem::path buildOnce(const std::string& name, const std::string& marker,
                                       const std::function<void(const std::filesystem::path&)>& make) {
  const auto cache = std::filesystem::temp_directory_path() / name;
  if (!std::filesystem::exists(cache / marker)) {
    const auto building = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + "-building");
    make(building);
    std::error_code ec;
    std::filesystem::rename(building, cache, ec);
    std::filesystem::remove_all(building, ec);
  }
  return cache;
}

// xmllint's verdict on one XML text: status 0 when well-formed.
inline ToolResult xmllint(const std::filesystem::path& scratch, const std::string& xml) {
  writeText(scratch, xml);
  return runTool("xmllint --noout " + shellQuote(scratch.string()));
}

// A fresh folder for one test, removed when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) {
    path_ = std::filesystem::temp_directory_path() /
            (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::filesystem::path path_;
};

}  // namespace corvel::core::testing
