// Preparing past sessions for viewers yields to recording: the queue that
// opens their folders and encodes their messages runs its thread at a lower
// scheduling priority. (The players, which pace sound in real time, do not.)
#pragma once

#include "src/base/dispatch_queue.h"

namespace corvel::capture {

// Lowers the priority of the queue's thread (posted to the queue; returns at once).
void runAtBackgroundPriority(base::DispatchQueue& queue);

}  // namespace corvel::capture
