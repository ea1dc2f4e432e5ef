// How a connection's GStreamer pipeline is taken down: off GStreamer's own
// threads, one after another on one queue for the process, its SCTP socket
// never closed under a data channel's send.
#pragma once

#include <gst/gst.h>

#include <functional>

#include "src/base/dispatch_queue.h"

namespace corvel::platform::webrtc_gst {

// The queue pipelines are taken down on, and the one other work that must
// not run inside webrtcbin's own operations is handed to.
base::DispatchQueue& teardownQueue();

// Takes `pipeline` down on the teardown queue: `before` first, then the
// pipeline is stopped, then `after` (which releases what the pipeline's
// threads used).
void tearDown(GstElement* pipeline, std::function<void()> before, std::function<void()> after);

}  // namespace corvel::platform::webrtc_gst
