// Shared set-up of the offline engines' tests: the messages one logger
// category sent while a test ran, model bundle folders of scripted models
// written to disk, and a loopback model hub whose models root is the
// package's models folder (XDG_DATA_HOME points into the test's folder).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/ml/scripted_backend.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::testing {

// Records the messages of one logger category from construction to destruction.
class CategoryLog {
 public:
  explicit CategoryLog(std::string category) : category_(std::move(category)) {
    AppLogger::setSystemLog(AppLogger::SystemLog{[](AppLogger::SystemLogType) { return true; },
                                                 [this](const AppLogger::SystemLogEntry& e) {
                                                   if (e.category != category_) return;
                                                   std::lock_guard lock(mutex_);
                                                   messages_.push_back(e.message);
                                                 }});
  }
  ~CategoryLog() { AppLogger::setSystemLog(std::nullopt); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool contains(const std::string& part) const {
    for (const auto& m : messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::string category_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A compiled model folder "<name>.mlmodelc" (or a package with `extension`
// ".mlpackage") that answers with no outputs.
inline void writeSilentModel(const std::filesystem::path& folder, const std::string& name,
                             const std::string& extension = ".mlmodelc") {
  ml::ScriptedBackend::registerScript("engine-test-silent", [](const ml::MLFeatureProvider&, ml::MLState*) {
    return std::map<std::string, ml::MLFeatureValue>{};
  });
  ml::ScriptedBackend::writeModelFolder(folder / (name + extension), {}, "engine-test-silent");
}

// Publishes every file under `folder` on the hub in `repo`, under `prefix`.
inline void publishFolder(download::testing::FakeHub& hub, const std::string& repo,
                          const std::filesystem::path& folder, const std::string& prefix = "") {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      hub.addFile(repo, "main", prefix + std::filesystem::relative(entry.path(), folder).string(),
                  download::testing::readFile(entry.path()));
}

// A hub test whose package models folder lies inside the test's root.
class EngineHubTest : public download::testing::HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    const char* saved = std::getenv("XDG_DATA_HOME");
    savedDataHome_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  void TearDown() override {
    if (savedDataHome_) ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    HubTest::TearDown();
  }
  std::filesystem::path modelsRoot() const { return root / "Voxlet" / "Models"; }

 private:
  std::optional<std::string> savedDataHome_;
};

}  // namespace voxlet::testing
