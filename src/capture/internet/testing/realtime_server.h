// A loopback stand-in for the hosted realtime service: a websocket server
// that speaks the Phoenix channel subset the signal socket relies on (join
// with its reply, heartbeat replies, broadcasts to the other members of a
// topic, error replies, and dropped connections on demand). For tests and
// the two-process tool; runs on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvel::capture::testing {

class RealtimeServer {
 public:
  RealtimeServer();
  ~RealtimeServer();
  RealtimeServer(const RealtimeServer&) = delete;
  RealtimeServer& operator=(const RealtimeServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // ws://127.0.0.1:port/realtime/v1/websocket?vsn=1.0.0

  // Joins get an error reply while set.
  void refuseJoins(bool refuse);
  // The next `count` joins end their connection instead of being answered.
  void dropJoins(int count);
  // Ends every connection now.
  void dropAll();
  // Sends a broadcast frame with this payload to every member of the topic.
  void post(const std::string& topic, const std::string& event, const std::string& payloadJson);
  // Sends raw text to every connection (malformed frames).
  void postRaw(const std::string& text);
  int joins() const;
  int connections() const;
  // Called with the payload of every broadcast that members send.
  void onBroadcast(std::function<void(const std::string& topic, const std::string& payload)> observer);
  // A relay in the middle: every broadcast is passed on with the payload this
  // returns (after the observer has seen the original).
  void rewrite(std::function<std::string(const std::string& topic, const std::string& payload)> rewriter);
  // A slow path to some members: each broadcast reaches member `to` this many
  // seconds later (0 or less: at once), members numbered in the order the
  // service took their connections, from 0.
  void delay(std::function<double(std::size_t from, std::size_t to, const std::string& payload)> delayer);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvel::capture::testing
