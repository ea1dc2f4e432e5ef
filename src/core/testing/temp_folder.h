// A temporary folder for a test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

#include "src/base/uuid.h"

namespace corvel::core::testing {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() : path(std::filesystem::temp_directory_path() / ("corvel-test-" + base::Uuid::random().string())) {
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace corvel::core::testing
