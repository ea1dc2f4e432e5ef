// One running Corvel per user: a second start hands its arguments (join
// links) to the running process over a local socket and ends, so a link the
// desktop opens while Corvel runs reaches the running process.
//
// A hand-off counts only when the running instance answers that it has taken
// the arguments and the new start, still waiting, tells it to go on; only
// then does the running one act. A listener that is ending, hung, gone or
// merely too slow gets no second word, does nothing with what it read, and
// the new start goes on to open its own window: never both. The socket lives
// in the user's runtime folder ($XDG_RUNTIME_DIR), or where that is unset in
// a folder of the temp folder that only the user may enter, or, when another
// user made that name first and it cannot be taken back, in a folder of the
// studio's own under the user's cache folder. A folder another user made is
// never used, and a listener run by another user (its peer credentials say
// so) is never written to, since a join link carries the room's passcode.
//
// Main thread only; messages arrive through the Qt event loop. handOff blocks
// for at most its time-out and needs no event loop.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;
class QSocketNotifier;
class QWidget;

namespace corvel::ui {

class SingleInstance final {
 public:
  explicit SingleInstance(std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The socket name of the program.
  static std::string defaultName();

  // The private folder that holds the sockets, made (or taken back from
  // another user, or replaced by one under the user's cache folder) when
  // `make` is set; none when there is no folder this user alone controls.
  static std::optional<std::filesystem::path> socketFolder(bool make);

  // Sends `arguments` to a running instance of this user; true only when it
  // answered, within `timeoutMs` in all, that it took them, and was told to
  // act on them.
  bool handOff(const std::vector<std::string>& arguments, int timeoutMs = 1000);
  // Becomes the running instance: takes over the name (also from a stale
  // socket or an instance that no longer answers) and reports every
  // hand-off's arguments. False when the socket cannot be made.
  bool listen(std::function<void(const std::vector<std::string>&)> onArguments);
  // Stops taking hand-offs, so that a new start opens its own window. The
  // socket is removed only while the name is still this instance's.
  void close();
  bool listening() const { return fd_ >= 0; }
  // Ties the instance to the program's main window: when the window is asked
  // to close (it may finish a recording first), hand-offs stop, so a new
  // start opens its own window rather than handing its links to a process
  // that is ending; once the window has closed, `end` ends the program,
  // whatever other windows (Settings) are still open, so no process stays
  // behind that nothing can reach.
  void endWith(QWidget& window, std::function<void()> end);

 private:
  void accept();
  // The hand-off to a listener in `folder`: none when nothing of this user
  // listens there.
  std::optional<bool> handOffIn(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                                std::chrono::steady_clock::time_point deadline);

  std::string name_;
  std::function<void(const std::vector<std::string>&)> onArguments_;
  int fd_ = -1;
  std::filesystem::path path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  timespec changed_{};
  std::unique_ptr<QSocketNotifier> notifier_;
  // Parent of the connections being read.
  std::unique_ptr<QObject> connections_;
  std::unique_ptr<QObject> windowWatch_;
};

}  // namespace corvel::ui
