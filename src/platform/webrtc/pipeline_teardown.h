// How a connection's GStreamer pipeline is taken down: off GStreamer's own
// threads, one after another on one queue for the process, its SCTP socket
// never closed under a data channel's send, and never held for good by a send
// that does not return.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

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
// ends later, is logged with the count of those still waiting. A pipeline
// left so counts against `party` (whom the connection served; empty for
// nobody named) until it ends.
void tearDown(GstElement* pipeline, std::string party, std::function<void()> before, std::function<void()> after);

// Pipelines left waiting for a send that has not returned: in all, and of
// one party.
std::size_t lateTeardowns();
std::size_t lateTeardownsOf(const std::string& party);

// How many such pipelines the process holds before it makes no new
// connection: each keeps a whole WebRTC stack (megabytes, a dozen threads)
// until its send returns, which may be never. Twice a full room of viewers,
// each of whom could vanish mid-send and come back.
inline constexpr std::size_t kMostLateTeardowns = 16;

// How many of them one party may hold: a viewer that vanishes mid-send again
// and again, whatever else it does, then keeps only its own connections
// from being made, never anybody else's. The whole bound above is this many
// for each of a full room's viewers: it takes that many parties, each let
// in and each gone twice mid-send, to hold new connections off for all.
inline constexpr std::size_t kMostLateTeardownsPerParty = 2;

// Whether a new connection may be made now (for `party`, when named): false
// while kMostLateTeardowns pipelines wait for their sends, or while the
// party's own kMostLateTeardownsPerParty do. Each is said in the log once
// each time it begins, and once when it ends.
bool roomForAConnection(const std::string& party = {});

// Whether `party` is under its own share (always, for an empty one).
bool roomForParty(const std::string& party);

}  // namespace corvel::platform::webrtc_gst
