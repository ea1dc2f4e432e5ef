// Reads what the kernel measures of a TCP socket's path (TCP_INFO) into a
// TcpConnection::Path. Kept apart from the Asio side because the kernel's
// own description of TCP_INFO, the only one that has every field read here,
// cannot be included beside the C library's.
#pragma once

#include <optional>

#include "src/platform/net/tcp_connection.h"

namespace corvel::platform {

// None where the socket is not TCP or the kernel does not say all of it.
std::optional<TcpConnection::Path> readTcpPath(int socket);

}  // namespace corvel::platform
