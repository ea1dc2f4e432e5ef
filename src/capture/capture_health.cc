/*
 * Keeps process-wide tallies behind one mutex, held just for each short read or increment. A
 * recording's share is found by subtracting the count noted at its start, so the running total is
 * never reset.
 */
#include "src/capture/capture_health.h"

#include <mutex>

#include "src/platform/video/thermal_state.h"

namespace corvel::capture::CaptureHealth {
namespace {

struct Counts {
  std::mutex lock;
  long skips = 0;
  long thermalSkips = 0;
  long startedAt = 0;
};

Counts& counts() {
  static Counts c;
  return c;
}

}  // namespace

void skipped() {
  Counts& c = counts();
  std::lock_guard guard(c.lock);
  ++c.skips;
}

long skips() {
  Counts& c = counts();
  std::lock_guard guard(c.lock);
  return c.skips;
}

void recordingStarted() {
  Counts& c = counts();
  std::lock_guard guard(c.lock);
  c.startedAt = c.skips;
}

long skipsThisRecording() {
  Counts& c = counts();
  std::lock_guard guard(c.lock);
  return c.skips - c.startedAt;
}

// Each call made while the machine is hot adds one, so the sum also depends on how often callers
// ask.
long pressure() {
  // Read before taking the lock: sysfs may be slow, and nothing here needs it.
  const bool hot = platform::thermalStateIsSerious();
  Counts& c = counts();
  std::lock_guard guard(c.lock);
  if (hot) ++c.thermalSkips;
  return c.thermalSkips + c.skips;
}

}  // namespace corvel::capture::CaptureHealth
