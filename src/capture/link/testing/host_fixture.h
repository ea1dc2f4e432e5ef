// A link host in the test's own process, listening on a free loopback port
// without advertising, with raw clients to talk to it; the clients go before
// the host.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "src/capture/link/link_host.h"
#include "src/capture/link/testing/raw_client.h"
#include "src/platform/net/discovery.h"

namespace corvel::capture::testing {

struct HostFixture {
  explicit HostFixture(LinkHost::Options options) {
    options.discovery = platform::FakeDiscovery::make();
    options.advertise = false;
    host = LinkHost::make(std::move(options));
    host->start();
    for (int i = 0; i < 200 && !host->port(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port = host->port().value_or(0);
  }
  ~HostFixture() {
    clients.clear();
    host.reset();
  }
  RawClient& connect() {
    clients.push_back(std::make_unique<RawClient>(queue, port));
    return *clients.back();
  }
  // Open connections as the host counts them, once it has settled.
  std::size_t openSettled(std::size_t expected) {
    std::size_t n = 0;
    for (int i = 0; i < 400; ++i) {
      n = host->openConnections();
      if (n == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
  }

  base::DispatchQueue queue{"raw-clients"};
  std::shared_ptr<LinkHost> host;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<RawClient>> clients;
};

}  // namespace corvel::capture::testing
