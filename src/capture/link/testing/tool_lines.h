// The line protocol of the peer tools: one line out at a time on stdout, and
// "--key value" (or a bare "--flag") options after the mode.
#pragma once

#include <iostream>
#include <map>
#include <mutex>
#include <string>

namespace corvel::capture::testing {

inline void say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

inline std::map<std::string, std::string> options(int argc, char** argv) {
  std::map<std::string, std::string> out;
  for (int i = 2; i < argc; ++i) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0) continue;
    key = key.substr(2);
    if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
      out[key] = argv[++i];
    } else {
      out[key] = "";
    }
  }
  return out;
}

}  // namespace corvel::capture::testing
