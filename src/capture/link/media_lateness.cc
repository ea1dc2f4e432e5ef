#include "src/capture/link/media_lateness.h"

#include <algorithm>

namespace corvel::capture {

MediaLateness::Judgement MediaLateness::judge(const Look& began, const Look& now, const LinkHostBudget& budget) {
  // Looks closer together than this tell nothing new.
  constexpr double kLeast = 0.1;
  const double stuck = budget.mediaStuck;
  if (!began.path || !now.path) {
    const double waited = now.at - began.at;
    if (waited >= stuck) return {Verdict::takesNothing, 0};
    return {Verdict::keep, std::max(kLeast, stuck - waited)};
  }
  const double held = now.path->heldByPeer - began.path->heldByPeer;
  if (now.path->peerWindow < std::max<std::uint32_t>(now.path->segment, 1) && held >= stuck) {
    return {Verdict::takesNothing, 0};
  }
  // The viewer's window cannot hold the write back faster than the clock
  // runs, so nothing can change before then.
  return {Verdict::keep, std::max(kLeast, stuck - held)};
}

double MediaLateness::resentShare(const Look& before, const Look& now) {
  if (!before.path || !now.path) return 0;
  // The counters are the kernel's 32-bit ones: they wrap, and unsigned
  // differences follow them across.
  const std::uint32_t sent = now.path->segmentsSent - before.path->segmentsSent;
  const std::uint32_t resent = now.path->segmentsResent - before.path->segmentsResent;
  if (sent == 0) return 0;
  return std::min(1.0, static_cast<double>(resent) / static_cast<double>(sent));
}

bool MediaLateness::takesWithin(const std::optional<platform::TcpConnection::Path>& path, std::size_t bytes,
                                double soundBytesPerSecond, double seconds) {
  if (!path || path->roundTrip <= 0 || path->segment == 0) return true;
  // A path still recovering what it lost carries nothing new until it has:
  // a picture put on it now would stand before the sound for that long.
  if (path->retransmits > 0 || path->lost > 0) return false;
  const double segment = path->segment;
  const double window = std::min<double>(static_cast<double>(path->congestionWindow) * segment, path->peerWindow);
  const double ahead = static_cast<double>(path->unsent) + static_cast<double>(bytes);
  // The sound of the round trip the picture goes in needs its room in the
  // window: what has none waits a round trip for the acknowledgements.
  const double free = window - static_cast<double>(path->inFlight) * segment;
  const double sound = soundBytesPerSecond * path->roundTrip;
  if (ahead + sound > free) return false;
  // And the pace the path allows, less the sound's, carries it in time.
  return ahead <= (window / path->roundTrip - soundBytesPerSecond) * seconds;
}

}  // namespace corvel::capture
