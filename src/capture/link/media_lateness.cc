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

}  // namespace corvel::capture
