// One running Corvel per user: a second start hands its arguments (join
// links) to the running process over a local socket and ends, so a link the
// desktop opens while Corvel runs reaches the running process. The socket
// lives in the user's runtime folder under the given name.
//
// Main thread only; messages arrive through the Qt event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace corvel::ui {

class SingleInstance final {
 public:
  explicit SingleInstance(std::string name);
  ~SingleInstance();

  // The socket name for this user ("corvel-" and the user id).
  static std::string defaultName();

  // Sends `arguments` to a running instance; true when one took them.
  bool handOff(const std::vector<std::string>& arguments, int timeoutMs = 1000);
  // Becomes the running instance: takes over the name (also from a stale
  // socket or an instance that is ending) and reports every hand-off's
  // arguments. False when the socket cannot be made.
  bool listen(std::function<void(const std::vector<std::string>&)> onArguments);

 private:
  std::string name_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace corvel::ui
