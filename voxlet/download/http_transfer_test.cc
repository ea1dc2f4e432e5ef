#include "voxlet/download/http_transfer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "voxlet/download/errors.h"
#include "voxlet/download/file_downloader.h"
#include "voxlet/download/hf_client.h"
#include "voxlet/download/hf_tree_lister.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

using HttpTransferTest = testing::HubTest;

int portOf(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// A host whose listening queue is full and never taken: the kernel drops
// every further connection attempt unanswered, as a network that swallows
// packets does.
class SwallowingHost {
 public:
  SwallowingHost() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Fill the queue: what comes after these waits for an answer that never comes.
    for (int i = 0; i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
      fillers_.push_back(fd);
    }
  }
  ~SwallowingHost() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A listing page asked of a hub that swallows the connection, or that sends
// its head and then nothing: the request gives up within seconds (its retry
// policy may ask again), not after the half hour a download's own idle limit
// allows. The test waits at most 90 s and then stops the request itself.
TEST_F(HttpTransferTest, ARequestThatGetsNoAnswerEndsInSecondsNotHalfAnHour) {
  hub.addFile("Voxworks/p", "main", "f.bin", "abc");
  SwallowingHost swallowing;
  struct Case {
    const char* hub;
    std::string url;
  };
  hub.setPermanentFault("/api/models/", testing::stallAfterFault(0));
  for (const auto& c : {Case{"swallows the connection", swallowing.baseURL() + "/api/models/Voxworks/p/tree/main"},
                        Case{"sends its head, then nothing", hub.baseURL() + "/api/models/Voxworks/p/tree/main"}}) {
    SCOPED_TRACE(c.hub);
    CancellationToken stop;
    const auto start = std::chrono::steady_clock::now();
    auto request = std::async(std::launch::async, [&] {
      try {
        HFTreeLister::fetch(HFClient::session(), stop)(c.url);
        return std::string("answered");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    const bool ended = request.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop.cancel();
    const std::string outcome = request.get();
    EXPECT_TRUE(ended) << "still waiting after " << took << " s";
    EXPECT_LT(took, 45) << outcome;
    EXPECT_NE(outcome, "answered");
  }
}

TEST_F(HttpTransferTest, ProxiesComeFromTheSessionOnly) {
  hub.addFile("Voxworks/p", "main", "f.bin", "abc");
  // The environment names a proxy that does not exist; the session has none.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  HttpRequest request;
  request.url = hub.baseURL() + "/Voxworks/p/resolve/main/f.bin";
  auto [body, response] = fetchToMemory(request, SessionConfiguration{}, CancellationToken());
  EXPECT_EQ(body, "abc");

  // A session whose http proxy is the hub: the request goes there in proxy form.
  SessionConfiguration proxied{ProxySettings{std::nullopt, ProxyEndpoint{"127.0.0.1", portOf(hub.baseURL())}}};
  request.url = "http://models.invalid/Voxworks/p/resolve/main/f.bin";
  fetchToMemory(request, proxied, CancellationToken());
  EXPECT_EQ(hub.server().requests().back().target, "http://models.invalid/Voxworks/p/resolve/main/f.bin");
}

TEST_F(HttpTransferTest, TheTimeoutIsAnIdleTimeoutAndIsRetried) {
  const std::string content = testing::payload(40000, 2);
  hub.addFile("Voxworks/p", "main", "w.bin", content);
  hub.pushFault("/resolve/", testing::stallAfterFault(10000));
  DownloadConfig config;
  config.timeout = 1;        // one silent second ends the transfer
  config.minStallBytes = 0;  // no watchdog: the idle timeout alone must act
  const auto dest = root / "w.bin";
  FileDownloader::ensure({"w.bin", 40000}, "Voxworks/p", dest, "main", false, config, std::nullopt, nullptr);
  EXPECT_EQ(testing::readFile(dest), content);
  EXPECT_EQ(hub.server().requests().back().header("Range"), "bytes=10000-");
  EXPECT_EQ(recordedPauses(), std::vector<double>{1.0});
}

TEST_F(HttpTransferTest, StallAndRetryAreLoggedWithTheirSettings) {
  std::vector<std::string> lines;
  std::mutex mutex;
  AppLogger::SystemLog sink;
  sink.isEnabled = [](AppLogger::SystemLogType) { return true; };
  sink.write = [&](const AppLogger::SystemLogEntry& e) {
    std::lock_guard lock(mutex);
    lines.push_back(e.category + ": " + e.message);
  };
  AppLogger::setSystemLog(sink);
  hub.addFile("Voxworks/p", "main", "w.bin", testing::payload(30000, 1));
  // Moving at first, then silent: a stall worth resuming (one that brings
  // nothing from the start is not tried again).
  hub.pushFault("/resolve/", testing::stallAfterFault(4096));
  hub.pushFault("/resolve/", testing::statusFault(429, {{"Retry-After", "2"}}));
  hub.pushFault("/resolve/", testing::statusFault(429, {{"Retry-After", "9"}}));
  DownloadConfig config;
  config.minStallBytes = 2048;
  // Every attempt's wait for its first byte counts against the window: one
  // wide enough that a loaded machine's slow answers never look stalled.
  config.stallWindow = 2;
  FileDownloader::ensure({"w.bin", 30000}, "Voxworks/p", root / "w.bin", "main", false, config, std::nullopt, nullptr);
  AppLogger::setSystemLog(std::nullopt);
  std::vector<std::string> expected{
      "DownloadUtils: Download of w.bin stalled (<2048 bytes in 2s); cancelling for retry.",
      "DownloadUtils: Download attempt 1 for w.bin failed: Download of w.bin stalled (no meaningful progress for 2s); "
      "cancelled for retry.. Retrying in 1.0s.",
      "DownloadUtils: Download attempt 2 for w.bin failed: Hugging Face rate limit encountered: Rate limited while "
      "downloading w.bin (HTTP 429). Retrying in 2.0s.",
      "DownloadUtils: Download attempt 3 for w.bin failed: Hugging Face rate limit encountered: Rate limited while "
      "downloading w.bin (HTTP 429). Retrying in 9.0s (server Retry-After).",
  };
  std::vector<std::string> warnings;
  for (const auto& l : lines)
    if (l.find("stalled (<") != std::string::npos || l.find("Download attempt") != std::string::npos) warnings.push_back(l);
  EXPECT_EQ(warnings, expected);
}

}  // namespace
}  // namespace voxlet::download
