#include "src/platform/net/tcp_path.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>
#include <string_view>

namespace corvel::platform {

bool isBbr(std::string_view control) { return control.starts_with("bbr"); }

std::optional<TcpConnection::Path> readTcpPath(int socket, bool paced) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // Kernels before 5.4 do not say what window the peer offers.
  if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) return std::nullopt;
  TcpConnection::Path path;
  path.roundTrip = info.tcpi_rtt / 1e6;
  path.retransmits = info.tcpi_retransmits;
  path.inFlight = info.tcpi_unacked;
  path.bytesTaken = info.tcpi_bytes_acked;
  path.peerWindow = info.tcpi_snd_wnd;
  path.segment = info.tcpi_snd_mss;
  path.heldByPeer = static_cast<double>(info.tcpi_rwnd_limited) / 1e6;
  path.congestionWindow = info.tcpi_snd_cwnd;
  path.unsent = info.tcpi_notsent_bytes;
  path.lost = info.tcpi_lost;
  path.segmentsSent = info.tcpi_segs_out;
  path.segmentsResent = info.tcpi_total_retrans;
  path.segmentsResentInVain = info.tcpi_dsack_dups;
  // The kernel reports a pacing rate whatever the congestion control; it
  // keeps to it only where the congestion control asked for pacing (and,
  // once asked, for the connection's life).
  char control[16] = {};
  socklen_t controlLength = sizeof control;
  if (info.tcpi_pacing_rate != ~0ULL &&
      (paced || (::getsockopt(socket, IPPROTO_TCP, TCP_CONGESTION, control, &controlLength) == 0 &&
                 isBbr(std::string_view(control, ::strnlen(control, controlLength)))))) {
    path.pacingRate = info.tcpi_pacing_rate;
  }
  return path;
}

}  // namespace corvel::platform
