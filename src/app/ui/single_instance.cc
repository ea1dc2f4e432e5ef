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
#include <QTimer>

namespace corvel::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The running instance's answer once it holds the arguments.
constexpr std::string_view kTaken = "taken\n";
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

}  // namespace

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() { close(); }

std::string SingleInstance::defaultName() { return "corvel"; }

std::optional<fs::path> SingleInstance::socketFolder(bool make) {
  if (auto runtime = runtimeFolder()) return runtime;
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  const fs::path folder = temp / ("corvel-" + std::to_string(::geteuid()));
  // Another user can make this name first in a shared temp folder: what is
  // not this user's own folder is never used, and is replaced where it can be.
  for (int round = 0; round < 3; ++round) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT || !make) return std::nullopt;
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
      continue;
    }
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
      return folder;
    }
    if (!make) return std::nullopt;
    fs::remove_all(folder, error);
    if (error) return std::nullopt;
  }
  return std::nullopt;
}

bool SingleInstance::handOff(const std::vector<std::string>& arguments, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto folder = socketFolder(false);
  if (!folder) return false;
  sockaddr_un address{};
  if (!addressOf(*folder / name_, address)) return false;
  OwnedFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (socket.fd < 0) return false;
  // A listener whose queue is full does not answer either.
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // The links may carry a room's passcode: only this user's own process hears them.
  const auto peer = peerUser(socket.fd);
  if (!peer || *peer != ::geteuid()) return false;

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
  return answer.starts_with(kTaken);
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
    QTimer::singleShot(kReadLimitMs, socket, drop);
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, drop] {
      *buffer += socket->readAll();
      if (buffer->size() > kMostBytes) {
        drop();
        return;
      }
      if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
      std::vector<std::string> arguments;
      for (const QByteArray& line : buffer->split('\n')) {
        if (!line.isEmpty()) arguments.push_back(line.toStdString());
      }
      buffer->clear();
      // The answer goes before the links are opened: opening one may show a
      // dialog, and the new start waits only briefly.
      socket->write(kTaken.data(), static_cast<qint64>(kTaken.size()));
      socket->flush();
      socket->disconnectFromServer();
      const auto onArguments = onArguments_;
      if (onArguments) onArguments(arguments);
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
