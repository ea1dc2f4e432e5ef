/*
 * Tallies the sound writers now behind in one process-wide atomic.
 */
#include "src/platform/media/sound_first.h"

#include <atomic>

namespace corvel::platform::SoundFirst {
namespace {

std::atomic<int> behindCount{0};

}  // namespace

// With two behind, one catching up still leaves 1.
void fellBehind(bool behind) { behindCount.fetch_add(behind ? 1 : -1, std::memory_order_relaxed); }

// Relaxed order suffices: the count guards no other data.
bool anyBehind() { return behindCount.load(std::memory_order_relaxed) > 0; }

}  // namespace corvel::platform::SoundFirst
