// Test helper: collects the speech package's log lines while alive, for
// tests that check what was logged. Replaces the process's log sink, so only
// one may live at a time.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/shared/app_logger.h"

namespace voxlet::testing {

// Collects the package's log lines while alive.
class LogRecorder {
 public:
  LogRecorder() {
    AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return true; },
                                                 [this](const AppLogger::SystemLogEntry& e) {
                                                   std::lock_guard l(mutex_);
                                                   entries_.push_back(e);
                                                 }});
  }
  ~LogRecorder() { AppLogger::setSystemLog(std::nullopt); }
  std::vector<AppLogger::SystemLogEntry> entries() const {
    std::lock_guard l(mutex_);
    return entries_;
  }
  // Messages of a category containing `text`.
  int count(const std::string& category, const std::string& text) const {
    int n = 0;
    for (const auto& e : entries())
      if (e.category == category && e.message.find(text) != std::string::npos) ++n;
    return n;
  }
  void clear() {
    std::lock_guard l(mutex_);
    entries_.clear();
  }
  std::vector<std::string> messages(const std::string& category) const {
    std::vector<std::string> out;
    for (const auto& e : entries())
      if (e.category == category) out.push_back(e.message);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AppLogger::SystemLogEntry> entries_;
};

}  // namespace voxlet::testing
