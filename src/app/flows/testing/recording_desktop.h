// Test support: a desktop that records what it was asked to open or show.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "src/app/flows/desktop.h"

namespace corvel::app::testing {

class RecordingDesktop final : public Desktop {
 public:
  void openFile(const std::filesystem::path& file, std::function<void()>) override { opened.push_back(file); }
  void openURL(const std::string& url) override { urls.push_back(url); }
  void reveal(const std::filesystem::path& item, std::function<void()>) override { revealed.push_back(item); }
  std::vector<std::filesystem::path> opened;
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> revealed;
};

}  // namespace corvel::app::testing
