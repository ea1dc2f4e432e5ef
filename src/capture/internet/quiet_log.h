// Log lines for input a stranger on the signalling topic can send as fast as
// the service carries it: each message is written at most once per interval,
// with a count of the times it was held back since. Used on one queue only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "src/base/log.h"

namespace corvel::capture {

class QuietLog {
 public:
  explicit QuietLog(std::string category, double interval = 10) : category_(std::move(category)), interval_(interval) {}

  void warning(const std::string& message) {
    auto& line = lines_[message];
    const auto now = std::chrono::steady_clock::now();
    if (line.written && now - *line.written < std::chrono::duration<double>(interval_)) {
      ++line.heldBack;
      return;
    }
    std::string text = message;
    if (line.heldBack > 0) text += " (" + std::to_string(line.heldBack) + " more since the last report)";
    base::log::warning(category_, text);
    line.written = now;
    line.heldBack = 0;
  }

 private:
  struct Line {
    std::optional<std::chrono::steady_clock::time_point> written;
    long heldBack = 0;
  };
  std::string category_;
  double interval_;
  std::map<std::string, Line> lines_;
};

}  // namespace corvel::capture
