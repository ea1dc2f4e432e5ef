// A loopback stand-in for the rendezvous server: answers POST "/api/ice"
// with the body and status it is given (or after a delay, for time-outs),
// and counts the requests. Runs on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvel::capture::testing {

class RendezvousServer {
 public:
  RendezvousServer();
  ~RendezvousServer();
  RendezvousServer(const RendezvousServer&) = delete;
  RendezvousServer& operator=(const RendezvousServer&) = delete;

  std::string endpoint() const;  // http://127.0.0.1:port/api/ice
  void answer(int status, std::string body, double delaySeconds = 0);
  int requests() const;

  // An answer naming the given TURN server and STUN-free.
  static std::string turnAnswer(const std::string& turnUrl, const std::string& user, const std::string& password,
                                bool relay);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvel::capture::testing
