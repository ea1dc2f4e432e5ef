#include "voxlet/download/http_transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "voxlet/download/errors.h"
#include "voxlet/download/file_downloader.h"
#include "voxlet/download/testing/hub_test_support.h"
#include "voxlet/shared/app_logger.h"

namespace voxlet::download {
namespace {

using HttpTransferTest = testing::HubTest;

int portOf(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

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
  hub.pushFault("/resolve/", testing::stallAfterFault(100));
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
