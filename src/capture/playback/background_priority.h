// Playing past sessions yields to recording: the queues that read, scale and
// encode for viewers run their thread at a lower scheduling priority.
#pragma once

#include "src/base/dispatch_queue.h"

namespace corvel::capture {

// Lowers the priority of the queue's thread (posted to the queue; returns at once).
void runAtBackgroundPriority(base::DispatchQueue& queue);

}  // namespace corvel::capture
