#include "src/capture/link/media_lateness.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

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

double MediaLateness::lostShare(const Look& before, const Look& now) {
  if (!before.path || !now.path) return 0;
  const std::uint32_t sent = now.path->segmentsSent - before.path->segmentsSent;
  const std::uint32_t resent = now.path->segmentsResent - before.path->segmentsResent;
  const std::uint32_t inVain = now.path->segmentsResentInVain - before.path->segmentsResentInVain;
  if (sent == 0 || inVain >= resent) return 0;
  return std::min(1.0, static_cast<double>(resent - inVain) / static_cast<double>(sent));
}

namespace {
// Losses and segments sent between two looks; none where they cannot say.
std::optional<std::pair<std::uint32_t, std::uint32_t>> lostOfSent(const MediaLateness::Look& before,
                                                                    const MediaLateness::Look& now) {
  if (!before.path || !now.path) return std::nullopt;
  const std::uint32_t sent = now.path->segmentsSent - before.path->segmentsSent;
  const std::uint32_t resent = now.path->segmentsResent - before.path->segmentsResent;
  const std::uint32_t inVain = now.path->segmentsResentInVain - before.path->segmentsResentInVain;
  return std::pair{inVain >= resent ? 0u : resent - inVain, sent};
}
}  // namespace

bool MediaLateness::lossShownUnder(const Look& before, const Look& now, double share) {
  const auto counts = lostOfSent(before, now);
  if (!counts || share <= 0) return false;
  // The losses' count with its chance spread: three more where there are
  // none, two deviations more where there are some.
  const double lost = counts->first;
  return lost + 3 + 2 * std::sqrt(lost) <= share * counts->second;
}

bool MediaLateness::lossShownOver(const Look& before, const Look& now, double share) {
  const auto counts = lostOfSent(before, now);
  if (!counts || share <= 0) return false;
  return counts->first > share * std::max<double>(counts->second, segmentsToJudge(share));
}

std::uint32_t MediaLateness::segmentsToJudge(double share) {
  return share <= 0 ? 0 : static_cast<std::uint32_t>(std::ceil(3 / share));
}

bool MediaLateness::takesWithin(const std::optional<platform::TcpConnection::Path>& path, std::size_t bytes,
                                const SoundPace& sound, double seconds) {
  if (!path || path->roundTrip <= 0 || path->segment == 0) return true;
  // A path still recovering what it lost carries nothing new until it has:
  // a picture put on it now would stand before the sound for that long.
  if (path->retransmits > 0 || path->lost > 0) return false;
  // Counted in segments, as the kernel's windows are: a sound packet is
  // written on its own and so takes a segment of its own however small.
  const double segment = path->segment;
  const double roundTrip = path->roundTrip;
  const double window = std::min<double>(path->congestionWindow, std::floor(path->peerWindow / segment));
  const double inFlight = path->inFlight;
  const double ahead = std::ceil((static_cast<double>(path->unsent) + static_cast<double>(bytes)) / segment);
  double soundSegments = sound.bytesPerSecond / segment;
  if (sound.packetsPerSecond > 0) {
    soundSegments = sound.packetsPerSecond * std::ceil(sound.bytesPerSecond / sound.packetsPerSecond / segment);
  }
  // The window's room `t` seconds on: what is free now, and what the
  // acknowledgements of the segments in flight free over the round trip;
  // from then on a window each round trip.
  const auto room = [&](double t) {
    if (t >= roundTrip) return window * t / roundTrip;
    return std::max(0.0, window - inFlight * (1 - t / roundTrip));
  };
  // Where the kernel spaces the segments out, the picture and what stands
  // before it leave no faster than its pace, whatever room the window has.
  if (path->pacingRate > 0 &&
      static_cast<double>(path->unsent) + static_cast<double>(bytes) > static_cast<double>(path->pacingRate) * seconds) {
    return false;
  }
  // A path that cannot carry the sound alone has no room for a picture.
  if (window / roundTrip < soundSegments) return false;
  // The sound written `t` seconds after the picture goes once the picture
  // and the sound before it have: within `seconds`, at every `t` (enough
  // to look where the room's pace changes, and at the start).
  for (const double t : {0.0, std::max(0.0, roundTrip - seconds)}) {
    if (ahead + soundSegments * t > room(t + seconds)) return false;
  }
  return true;
}

}  // namespace corvel::capture
