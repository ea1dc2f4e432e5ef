// Bonjour (DNS-SD over multicast DNS): advertising a TCP service under a name
// with an optional TXT record, and browsing for the services of one type with
// their TXT records, resolved to addresses.
//
// Discovery is the interface; avahiDiscovery() is the real one over the Avahi
// daemon (one client connection each, its own thread), FakeDiscovery an
// in-process registry for tests that need no daemon. An Advertisement or
// Browse lasts until it is dropped; after its destructor returns nothing more
// is delivered for it. Browse results are whole sets, sorted by nothing in
// particular, delivered on the queue given to browse() every time the set
// changes (also when it becomes empty). Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/platform/net/net_endpoint.h"

namespace corvel::platform {

using TxtRecord = std::map<std::string, std::string>;

struct ServiceRecord {
  std::string name;
  std::string type;  // "_corvel._tcp"
  std::uint16_t port = 0;
  std::optional<TxtRecord> txt;  // none: no TXT record at all

  friend bool operator==(const ServiceRecord&, const ServiceRecord&) = default;
};

struct FoundService {
  std::string name;
  NetEndpoint endpoint;
  std::optional<TxtRecord> txt;

  friend bool operator==(const FoundService&, const FoundService&) = default;
};

class Advertisement {
 public:
  virtual ~Advertisement() = default;
};

class Browse {
 public:
  virtual ~Browse() = default;
};

class Discovery {
 public:
  using Found = std::function<void(std::vector<FoundService>)>;

  virtual ~Discovery() = default;
  // Publishes the service (taking another name when this one is taken on the
  // network) until the result is dropped.
  virtual std::unique_ptr<Advertisement> advertise(const ServiceRecord& record) = 0;
  virtual std::unique_ptr<Browse> browse(const std::string& type, base::DispatchQueue& queue, Found found) = 0;
};

// Bonjour through the Avahi daemon on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// is honoured). When the daemon is not running yet the client waits for it;
// advertisements and browses made meanwhile start once it appears.
std::shared_ptr<Discovery> avahiDiscovery();

// An in-process stand-in: what one instance advertises, its browses find, at
// 127.0.0.1 and the advertised port.
class FakeDiscovery final : public Discovery, public std::enable_shared_from_this<FakeDiscovery> {
 public:
  static std::shared_ptr<FakeDiscovery> make();

  std::unique_ptr<Advertisement> advertise(const ServiceRecord& record) override;
  std::unique_ptr<Browse> browse(const std::string& type, base::DispatchQueue& queue, Found found) override;

  std::vector<ServiceRecord> advertised() const;

  struct State;

 private:
  FakeDiscovery();
  std::shared_ptr<State> state_;
};

}  // namespace corvel::platform
