#include "src/app/ui/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <QLocalSocket>
#include <QObject>
#include <QSocketNotifier>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace corvel::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The running instance's answer once it holds the arguments, and the new
// start's word that it still waits and leaves the arguments to the running
// one. Only the second makes the running one act: a start that gave up opens
// the arguments itself, and the two must not both open a join link.
constexpr std::string_view kTaken = "taken\n";
constexpr std::string_view kLeftToYou = "go\n";
// A hand-off is a few links: more than this is cut off, and so is a
// connection that has not finished its message in this time.
constexpr qsizetype kMostBytes = 64 * 1024;
constexpr int kReadLimitMs = 5000;

// Arguments travel as lines of UTF-8, ended by an empty line.
QByteArray encode(const std::vector<std::string>& arguments) {
  QByteArray out;
  for (const auto& a : arguments) {
    QByteArray line = QByteArray::fromStdString(a);
    line.replace('\n', ' ');
    out += line + '\n';
  }
  return out + '\n';
}

// A folder this user alone may enter: a folder (not a link to one) of its
// own that grants others nothing.
bool isPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> runtimeFolder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(value, &st) != 0 || !isPrivateFolder(st)) return std::nullopt;
  return fs::path(value);
}

// The fallback in the shared temp folder, where another user may have made
// the name first.
fs::path tempFolder() {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  return temp / ("corvel-" + std::to_string(::geteuid()));
}

// The studio's own folder under the user's cache folder, which no other user
// can take first: used when the temp folder's name is someone else's.
std::optional<fs::path> cacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "corvel-instance";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "corvel-instance";
  return std::nullopt;
}

// `folder` as a folder this user alone controls: made when absent and
// `make` is set, closed to others when it is this user's own; what is not
// this user's own is never used, and is replaced where that is allowed.
std::optional<fs::path> ownFolder(const fs::path& folder, bool make) {
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT || !make) return std::nullopt;
      std::error_code error;
      fs::create_directories(folder.parent_path(), error);
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
      continue;
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
      return folder;
    }
    if (!make) return std::nullopt;
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return std::nullopt;
  }
  return std::nullopt;
}

bool addressOf(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The user the process at the other end of a local socket runs as.
std::optional<uid_t> peerUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

// Waits until `fd` is ready for `events` (or hung up); false once the deadline passes.
bool waitUntil(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

bool sameFile(const struct stat& st, dev_t device, ino_t inode, const timespec& changed) {
  return st.st_dev == device && st.st_ino == inode && st.st_ctim.tv_sec == changed.tv_sec &&
         st.st_ctim.tv_nsec == changed.tv_nsec;
}

// Follows the main window's close: see SingleInstance::endWith.
class WindowWatch final : public QObject {
 public:
  WindowWatch(SingleInstance& instance, QWidget& window, std::function<void()> end)
      : instance_(instance), window_(&window), end_(std::move(end)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::Close) return false;
    instance_.close();
    // The window may keep itself open for a moment (finishing a recording)
    // and close itself later, which comes here again.
    QTimer::singleShot(0, this, [this] {
      if (window_ && !window_->isVisible() && end_) end_();
    });
    return false;
  }

 private:
  SingleInstance& instance_;
  QPointer<QWidget> window_;
  std::function<void()> end_;
};

}  // namespace

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  windowWatch_.reset();
  close();
}

void SingleInstance::endWith(QWidget& window, std::function<void()> end) {
  windowWatch_ = std::make_unique<WindowWatch>(*this, window, std::move(end));
}

std::string SingleInstance::defaultName() { return "corvel"; }

std::optional<fs::path> SingleInstance::socketFolder(bool make) {
  if (auto runtime = runtimeFolder()) return runtime;
  if (auto temp = ownFolder(tempFolder(), make)) return temp;
  if (auto cache = cacheFolder()) return ownFolder(*cache, make);
  return std::nullopt;
}

bool SingleInstance::handOff(const std::vector<std::string>& arguments, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // The running instance is in the first of these that it could make its own.
  std::vector<fs::path> folders;
  if (auto runtime = runtimeFolder()) {
    folders.push_back(*runtime);
  } else {
    if (auto temp = ownFolder(tempFolder(), false)) folders.push_back(*temp);
    if (auto cache = cacheFolder()) {
      if (auto own = ownFolder(*cache, false)) folders.push_back(*own);
    }
  }
  for (const auto& folder : folders) {
    if (auto answered = handOffIn(folder, arguments, deadline)) return *answered;
  }
  return false;
}

std::optional<bool> SingleInstance::handOffIn(const fs::path& folder, const std::vector<std::string>& arguments,
                                              std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address{};
  if (!addressOf(folder / name_, address)) return std::nullopt;
  OwnedFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket.fd < 0) return false;
  // Nothing listens here (a listener whose queue is full does not answer either).
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  // The links may carry a room's passcode: only this user's own process hears them.
  const auto peer = peerUser(socket.fd);
  if (!peer || *peer != ::geteuid()) return std::nullopt;

  const QByteArray message = encode(arguments);
  qsizetype sent = 0;
  while (sent < message.size()) {
    const ssize_t n = ::send(socket.fd, message.constData() + sent, static_cast<size_t>(message.size() - sent),
                             MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitUntil(socket.fd, POLLOUT, deadline)) {
      continue;
    } else {
      return false;
    }
  }
  std::string answer;
  while (answer.size() < kTaken.size()) {
    if (!waitUntil(socket.fd, POLLIN, deadline)) return false;
    char bytes[16];
    const ssize_t n = ::recv(socket.fd, bytes, sizeof bytes, 0);
    if (n > 0) {
      answer.append(bytes, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return false;  // closed without answering
    }
  }
  if (!answer.starts_with(kTaken)) return false;
  // Still waiting: the arguments are the running instance's now. Once this
  // word is on its way the start must end, even if the running one is gone
  // before it reads it; a word that cannot be sent leaves them to this start.
  return ::send(socket.fd, kLeftToYou.data(), kLeftToYou.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(kLeftToYou.size());
}

bool SingleInstance::listen(std::function<void(const std::vector<std::string>&)> onArguments) {
  close();
  const auto folder = socketFolder(true);
  if (!folder) return false;
  const fs::path path = *folder / name_;
  sockaddr_un address{};
  if (!addressOf(path, address)) return false;
  OwnedFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket.fd < 0) return false;
  // What is left under the name is a stale socket or an instance that did
  // not answer in time.
  ::unlink(path.c_str());
  struct stat st {};
  if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd, 16) != 0 || ::lstat(path.c_str(), &st) != 0) {
    return false;
  }
  fd_ = std::exchange(socket.fd, -1);
  path_ = path;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  changed_ = st.st_ctim;
  onArguments_ = std::move(onArguments);
  connections_ = std::make_unique<QObject>();
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, connections_.get(), [this] { accept(); });
  return true;
}

void SingleInstance::accept() {
  while (fd_ >= 0) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const auto peer = peerUser(client);
    if (!peer || *peer != ::geteuid()) {
      ::close(client);
      continue;
    }
    auto* socket = new QLocalSocket(connections_.get());
    if (!socket->setSocketDescriptor(client)) {
      ::close(client);
      delete socket;
      continue;
    }
    const auto drop = [socket] {
      socket->abort();
      socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // What has arrived, and the arguments once the message is whole.
    struct Exchange {
      QByteArray buffer;
      std::optional<std::vector<std::string>> arguments;
    };
    auto exchange = std::make_shared<Exchange>();
    const auto read = [this, socket, exchange, drop] {
      exchange->buffer += socket->readAll();
      if (exchange->buffer.size() > kMostBytes) {
        drop();
        return;
      }
      auto& buffer = exchange->buffer;
      if (!exchange->arguments) {
        if (!buffer.endsWith("\n\n") && buffer != "\n") return;
        std::vector<std::string> arguments;
        for (const QByteArray& line : buffer.split('\n')) {
          if (!line.isEmpty()) arguments.push_back(line.toStdString());
        }
        exchange->arguments = std::move(arguments);
        buffer.clear();
        // The answer goes before the arguments are acted on; they are acted
        // on only once the start says it still waited for it.
        socket->write(kTaken.data(), static_cast<qint64>(kTaken.size()));
        socket->flush();
        return;
      }
      if (buffer.size() < static_cast<qsizetype>(kLeftToYou.size())) return;
      const bool leftToUs = buffer.startsWith(QByteArray(kLeftToYou.data(), static_cast<qsizetype>(kLeftToYou.size())));
      const auto arguments = std::move(*exchange->arguments);
      drop();
      // Opening a link may show a dialog: the connection is done with first.
      const auto onArguments = onArguments_;
      if (leftToUs && onArguments) onArguments(arguments);
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
    // A start that is still there has answered within the limit; one that
    // went away may have left its word unread behind a busy moment.
    QTimer::singleShot(kReadLimitMs, socket, [socket, read, drop] {
      if (socket->waitForReadyRead(0) || socket->bytesAvailable() > 0) read();
      if (socket->state() != QLocalSocket::UnconnectedState) drop();
    });
  }
}

void SingleInstance::close() {
  notifier_.reset();
  connections_.reset();
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // A newer instance may have taken the name meanwhile; its socket stays.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && sameFile(st, device_, inode_, changed_)) ::unlink(path_.c_str());
}

}  // namespace corvel::ui
