/*
 * Queues work on the main thread behind a flag it co-owns with the route.
 */
#include "src/capture/result_route.h"

#include "src/base/main_thread.h"

namespace corvel::capture {

void ResultRoute::post(std::function<void()> apply) const {
  base::MainThread::post([open = open_, apply = std::move(apply)] {
    if (open->load()) apply();
  });
}

}  // namespace corvel::capture
