// Test support: the log's lines while it lives (base::log's sink, taken
// from the system log for as long), for the tests of what is logged.
// Lines come from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/log.h"

namespace corvel::core::testing {

class LogLines {
 public:
  LogLines() {
    base::log::setSink([this](std::string_view category, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(category) + ": " + std::string(message));
    });
  }
  ~LogLines() { base::log::setSink(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Each line as "<category>: <message>".
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many lines begin with `start`.
  long beginningWith(const std::string& start) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace corvel::core::testing
