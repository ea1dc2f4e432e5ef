#include "src/app/ui/single_instance.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

namespace corvel::ui {
namespace {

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

}  // namespace

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

std::string SingleInstance::defaultName() { return "corvel-" + std::to_string(getuid()); }

bool SingleInstance::handOff(const std::vector<std::string>& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(name_));
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(encode(arguments));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The running instance closes the connection once it has read everything.
  socket.waitForDisconnected(timeoutMs);
  return true;
}

bool SingleInstance::listen(std::function<void(const std::vector<std::string>&)> onArguments) {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(QString::fromStdString(name_));
  if (!server_->listen(QString::fromStdString(name_))) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, onArguments] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, onArguments] {
        *buffer += socket->readAll();
        // Refuse to hold more than a sane hand-off; a peer that sends more is cut off.
        if (buffer->size() > 64 * 1024) {
          socket->abort();
          return;
        }
        if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
        std::vector<std::string> arguments;
        for (const QByteArray& line : buffer->split('\n')) {
          if (!line.isEmpty()) arguments.push_back(line.toStdString());
        }
        buffer->clear();
        socket->disconnectFromServer();
        onArguments(arguments);
      });
    }
  });
  return true;
}

}  // namespace corvel::ui
