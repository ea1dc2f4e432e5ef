// Reads what the kernel measures of a TCP socket's path (TCP_INFO) into a
// TcpConnection::Path. Kept apart from the Asio side because the kernel's
// own description of TCP_INFO, the only one that has every field read here,
// cannot be included beside the C library's.
#pragma once

#include <optional>
#include <string_view>

#include "src/platform/net/tcp_connection.h"

namespace corvel::platform {

// None where the socket is not TCP or the kernel does not say all of it.
// `paced`: the kernel paces the socket whatever its congestion control says
// now (it once had BBR).
std::optional<TcpConnection::Path> readTcpPath(int socket, bool paced = false);

// Whether `control`, a congestion control's name as the kernel gives it,
// is BBR's (any of its versions).
bool isBbr(std::string_view control);

}  // namespace corvel::platform
