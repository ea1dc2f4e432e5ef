// Tells devices on the network (the companion phone app) how a camera
// line-up goes: a TCP listener advertised by Bonjour as "_corvelsync._tcp"
// under the computer's name, with no TXT record. Every client receives each
// SyncEvent as one line of JSON; a client that connects during a line-up
// first gets that line-up's events so far. Clients send nothing the beacon
// uses: what they send is read and dropped, and their closing is noticed.
//
// All state lives on the serial queue "sync-beacon"; send() and stop()
// return at once, port() waits for the queue. start() runs on the caller's
// thread and throws std::system_error when no listener can be made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/platform/net/discovery.h"
#include "src/platform/net/tcp_listener.h"
#include "src/pop_pattern/sync_event.h"

namespace corvel::capture {

class SyncBeacon final : public std::enable_shared_from_this<SyncBeacon> {
 public:
  // `discovery`: none for the Avahi daemon.
  static std::shared_ptr<SyncBeacon> make(std::string name, bool advertise,
                                          std::shared_ptr<platform::Discovery> discovery = nullptr);
  ~SyncBeacon();

  std::optional<std::uint16_t> port();
  void start();
  void send(pop::SyncEvent event);
  void stop();

 private:
  SyncBeacon(std::string name, bool advertise, std::shared_ptr<platform::Discovery> discovery);
  void accept(std::unique_ptr<platform::TcpConnection> connection);
  void watchForClose(platform::TcpConnection* connection);
  void remove(platform::TcpConnection* connection);

  base::DispatchQueue queue_{"sync-beacon"};
  std::string name_;
  bool advertise_;
  std::shared_ptr<platform::Discovery> discovery_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::unique_ptr<platform::Advertisement> advertisement_;
  std::map<platform::TcpConnection*, std::unique_ptr<platform::TcpConnection>> connections_;
  std::vector<pop::SyncEvent> history_;
  std::optional<std::uint16_t> readyPort_;
};

}  // namespace corvel::capture
