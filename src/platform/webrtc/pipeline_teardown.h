// How a connection's GStreamer pipeline is taken down: off GStreamer's own
// threads, one after another on one queue for the process, its SCTP socket
// never closed under a data channel's send, and never held for good by a send
// that does not return.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <functional>

#include "src/base/dispatch_queue.h"

namespace corvel::platform::webrtc_gst {

// How long a teardown waits for a data channel's send to return once it has
// told it to give up. A send is a few milliseconds; one still running past
// this is stuck (its peer gone, the machine's SCTP stack wedged).
inline constexpr std::chrono::seconds kSendDeadline{2};

// The queue pipelines are taken down on, and the one other work that must
// not run inside webrtcbin's own operations is handed to.
base::DispatchQueue& teardownQueue();

// Takes `pipeline` down on the teardown queue: `before` first, then the
// pipeline is stopped, then `after` (which releases what the pipeline's
// threads used). Where a data channel's send holds the pipeline past
// kSendDeadline, the teardown says so and leaves that pipeline to stop once
// its own send returns, `after` with it, whatever other pipelines still wait;
// the teardowns queued behind it go on. Each pipeline left so, and each that
// ends later, is logged with the count of those still waiting.
void tearDown(GstElement* pipeline, std::function<void()> before, std::function<void()> after);

// Pipelines left waiting for a send that has not returned.
std::size_t lateTeardowns();

// How many such pipelines the process holds before it makes no new
// connection: each keeps a whole WebRTC stack (megabytes, a dozen threads)
// until its send returns, which may be never. Twice a full room of viewers,
// each of whom could vanish mid-send and come back.
inline constexpr std::size_t kMostLateTeardowns = 16;

// Whether a new connection may be made now: false while kMostLateTeardowns
// pipelines wait for their sends (said in the log once each time that
// begins, and once when it ends).
bool roomForAConnection();

}  // namespace corvel::platform::webrtc_gst
