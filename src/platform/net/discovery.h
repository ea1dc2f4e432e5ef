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
// changes (also when it becomes empty). Whether the responder they go
// through (the Avahi daemon) is there at all is reported apart, by
// watchResponder(): without it a browse finds nothing, ever, and the user
// must be told why. Thread-safe.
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

// Lasts until dropped; after its destructor returns nothing more is reported.
class ResponderWatch {
 public:
  virtual ~ResponderWatch() = default;
};

class Discovery {
 public:
  using Found = std::function<void(std::vector<FoundService>)>;

  virtual ~Discovery() = default;
  // Publishes the service (taking another name when this one is taken on the
  // network) until the result is dropped.
  virtual std::unique_ptr<Advertisement> advertise(const ServiceRecord& record) = 0;
  virtual std::unique_ptr<Browse> browse(const std::string& type, base::DispatchQueue& queue, Found found) = 0;
  // Reports on `queue` whether the mDNS responder is there: once as soon as
  // that is known, then at every change. A discovery that needs no
  // responder (the in-process stand-in) reports it there once.
  virtual std::unique_ptr<ResponderWatch> watchResponder(base::DispatchQueue& queue,
                                                         std::function<void(bool running)> changed);
};

// Follows the responder for a caller that must not wait on the system bus
// (the window's thread): the discovery (none: Avahi) is made, and watched,
// on a thread of the monitor's own, where `changed` is called. Dropping the
// monitor waits only for a connection to the local bus under way.
class ResponderMonitor final {
 public:
  ResponderMonitor(std::shared_ptr<Discovery> discovery, std::function<void(bool running)> changed);
  ~ResponderMonitor();
  ResponderMonitor(const ResponderMonitor&) = delete;
  ResponderMonitor& operator=(const ResponderMonitor&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<base::DispatchQueue> queue_;
};

// Bonjour through the Avahi daemon on the system bus (DBUS_SYSTEM_BUS_ADDRESS
// is honoured). When the daemon is not running yet the client waits for it;
// advertisements and browses made meanwhile start once it appears. Without
// a system bus there is no daemon to wait for: the responder is reported
// missing. Making one connects to the bus: not on the window's thread.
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
