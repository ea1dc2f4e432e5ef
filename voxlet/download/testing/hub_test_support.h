// Shared set-up for tests that talk to the loopback hub: a fresh hub, the
// registry pointed at it, a private models folder, no token, offline off, and
// retry pauses recorded instead of slept.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "voxlet/download/hf_client.h"
#include "voxlet/download/retry_policy.h"
#include "voxlet/download/testing/loopback_hub.h"
#include "voxlet/model_registry.h"
#include "voxlet/testing/scoped_environment.h"

namespace voxlet::download::testing {

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Bytes that are not text and not HTML, different at every position.
inline std::string payload(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  if (!s.empty()) s[0] = '\x01';
  return s;
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN", "REGISTRY_URL",
                          "MODEL_REGISTRY_URL", "http_proxy", "https_proxy"})
      ::unsetenv(v);
    ModelRegistry::setBaseURL(hub.baseURL());
    ModelRegistry::setRepoOverrides({});
    ModelRegistry::setRevisionOverrides({});
    HFClient::setOfflineMode(false);
    RetryPolicy::setSleeperForTesting([this](double seconds, const CancellationToken& cancel) {
      std::lock_guard lock(sleepMutex);
      pauses.push_back(seconds);
      return !cancel.isCancelled();
    });
    root = std::filesystem::temp_directory_path() /
           ("voxlet-hub-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }

  void TearDown() override {
    RetryPolicy::setSleeperForTesting(nullptr);
    HFClient::setOfflineMode(false);
    ModelRegistry::resetBaseURL();
    hub.server().stop();
    std::filesystem::remove_all(root);
  }

  static int& counter() {
    static int n = 0;
    return n;
  }

  std::vector<double> recordedPauses() {
    std::lock_guard lock(sleepMutex);
    return pauses;
  }

  FakeHub hub;
  std::filesystem::path root;
  std::mutex sleepMutex;
  std::vector<double> pauses;
};

// The hub set-up for code that keeps its models where the desktop keeps data
// (the studio's model cache): $XDG_DATA_HOME points into the test's own root.
class HubDataTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    dataHome_.emplace("XDG_DATA_HOME", (root / "data").string());
  }
  void TearDown() override {
    dataHome_.reset();
    HubTest::TearDown();
  }

 private:
  std::optional<voxlet::testing::ScopedEnvironment> dataHome_;
};

// Common faults.
inline FakeHub::Fault statusFault(int status, Headers headers = {}, std::string body = "") {
  return [=](const RecordedRequest&, ScriptedResponse) {
    ScriptedResponse r;
    r.status = status;
    r.headers = headers;
    r.setBody(body);
    return r;
  };
}

inline FakeHub::Fault htmlPageFault() {
  return statusFault(200, {{"Content-Type", "text/plain"}},
                     "\n  <!DOCTYPE html><html><body>Too many requests</body></html>");
}

inline FakeHub::Fault dropAfterFault(std::size_t bytes) {
  return [=](const RecordedRequest&, ScriptedResponse normal) {
    normal.dropAfter = bytes;
    return normal;
  };
}

inline FakeHub::Fault stallAfterFault(std::size_t bytes) {
  return [=](const RecordedRequest&, ScriptedResponse normal) {
    normal.stallAfter = bytes;
    return normal;
  };
}

inline FakeHub::Fault trickleFault(std::size_t bytesPerSecond) {
  return [=](const RecordedRequest&, ScriptedResponse normal) {
    normal.tricklePerSecond = bytesPerSecond;
    return normal;
  };
}

// Holds the answers to matching requests until opened: a download that stalls
// for as long as a test needs, then goes on as usual. Opened at the latest
// when the gate is destroyed, so a failing test never leaves a server thread
// waiting.
class HubGate {
 public:
  ~HubGate() { open(); }

  FakeHub::Fault fault() {
    return [state = state_](const RecordedRequest&, ScriptedResponse normal) {
      std::unique_lock lock(state->mutex);
      ++state->reached;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->open; });
      return normal;
    };
  }
  // Whether a request reached the gate within a generous time.
  bool waitUntilReached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->reached > 0; });
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int reached = 0;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A complete-looking answer that carries fewer bytes than the file has.
inline FakeHub::Fault shortBodyFault(std::size_t bytes) {
  return [=](const RecordedRequest&, ScriptedResponse normal) {
    normal.length = std::min(normal.length, bytes);
    return normal;
  };
}

}  // namespace voxlet::download::testing
