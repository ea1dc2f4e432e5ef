#include "src/platform/webrtc/pipeline_teardown.h"

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/base/log.h"

namespace corvel::platform::webrtc_gst {

namespace {

using Clock = std::chrono::steady_clock;

// A WebRTC stack is a few megabytes spread over a dozen threads' heaps, and
// the allocator keeps what they free for those threads: a host that strangers'
// knocks put through stack after stack would keep the high-water mark of all
// of them. Once the last queued teardown is done, the freed memory goes back
// to the system (one pass for a run of teardowns, off every other thread).
std::atomic<int>& teardownsQueued() {
  static std::atomic<int> queued{0};
  return queued;
}

// Where a teardown that a send held past its deadline finishes once the send
// returns, away from the queue every other teardown waits on; and the
// pipelines left to it, whose later teardowns (a connection closed, then let
// go of) follow it there without waiting again.
base::DispatchQueue& lateTeardownQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-late-teardown");
  return *queue;
}
struct LatePipelines {
  std::mutex mutex;
  std::set<GstElement*> pipelines;
};
LatePipelines& latePipelines() {
  static auto* late = new LatePipelines;
  return *late;
}
bool isLate(GstElement* pipeline) {
  std::lock_guard lock(latePipelines().mutex);
  return latePipelines().pipelines.count(pipeline) != 0;
}

std::vector<GstPad*> sinkPadsOf(GstElement* element) {
  std::vector<GstPad*> pads;
  gst_element_foreach_sink_pad(
      element,
      +[](GstElement*, GstPad* pad, gpointer into) -> gboolean {
        static_cast<std::vector<GstPad*>*>(into)->push_back(GST_PAD(gst_object_ref(pad)));
        return TRUE;
      },
      &pads);
  return pads;
}

// Every SCTP encoder of the pipeline that has started (and so has a socket),
// each with a reference of its own.
std::vector<GstElement*> runningEncoders(GstElement* pipeline) {
  std::vector<GstElement*> encoders;
  GstIterator* found = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpenc");
  gst_iterator_foreach(
      found,
      +[](const GValue* item, gpointer into) {
        auto* encoder = GST_ELEMENT(g_value_get_object(item));
        GST_OBJECT_LOCK(encoder);
        const bool running = GST_STATE(encoder) > GST_STATE_READY;
        GST_OBJECT_UNLOCK(encoder);
        if (running) static_cast<std::vector<GstElement*>*>(into)->push_back(GST_ELEMENT(gst_object_ref(encoder)));
      },
      &encoders);
  gst_iterator_free(found);
  return encoders;
}

// Takes each pad's stream lock (a send, and a pad's removal, hold it
// throughout). Without a deadline it waits as long as that takes; with one,
// it gives up there, holding none of them, and says false.
bool holdStreams(const std::vector<GstPad*>& pads, std::optional<Clock::time_point> deadline) {
  std::size_t held = 0;
  for (; held < pads.size(); ++held) {
    if (!deadline) {
      GST_PAD_STREAM_LOCK(pads[held]);
      continue;
    }
    while (!GST_PAD_STREAM_TRYLOCK(pads[held])) {
      if (Clock::now() >= *deadline) {
        while (held > 0) GST_PAD_STREAM_UNLOCK(pads[--held]);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// A connection's SCTP socket is closed by whichever of its SCTP encoder and
// decoder stops first, without a lock: a thread still using the socket then
// goes on with one that is gone. Two kinds of thread use it: a channel's
// streaming thread inside a send, and the pipeline's own thread taking a
// closing channel's pad away (it resets the channel's stream once the
// channel's last send is done). So the encoder, which holds both, stops
// first, while this thread holds every one of its channels' pads and no
// other thread uses them. Stopping the element alone would wait for the sends
// too, but passes over a pad already being taken away without waiting.
//
// Each send is told to give up first: from the encoder's source side, which
// empties the queue of packets it has made and releases a send waiting to add
// to it, and on each channel's pad, which ends a send waiting for room in the
// SCTP buffer (a peer that vanished never makes any). A send that still does
// not return by `deadline` leaves the encoder running and its socket open,
// and the stop says false.
bool stopEncoders(GstElement* pipeline, std::optional<Clock::time_point> deadline) {
  bool stopped = true;
  for (GstElement* encoder : runningEncoders(pipeline)) {
    if (stopped) {
      if (GstPad* source = gst_element_get_static_pad(encoder, "src")) {
        gst_pad_send_event(source, gst_event_new_flush_start());
        gst_object_unref(source);
      }
      const auto pads = sinkPadsOf(encoder);
      for (GstPad* pad : pads) gst_pad_send_event(pad, gst_event_new_flush_start());
      stopped = holdStreams(pads, deadline);
      if (stopped) {
        gst_element_set_state(encoder, GST_STATE_READY);
        for (GstPad* pad : pads) GST_PAD_STREAM_UNLOCK(pad);
      }
      for (GstPad* pad : pads) gst_object_unref(pad);
    }
    gst_object_unref(encoder);
  }
  return stopped;
}

bool stopPipeline(GstElement* pipeline, std::optional<Clock::time_point> deadline) {
  if (!stopEncoders(pipeline, deadline)) return false;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return true;
}

}  // namespace

// Pipelines are taken down off GStreamer's threads: a peer released from one
// of its own callbacks would otherwise wait for that very thread.
base::DispatchQueue& teardownQueue() {
  static auto* queue = new base::DispatchQueue("webrtc-teardown");
  return *queue;
}

void tearDown(GstElement* pipeline, std::function<void()> before, std::function<void()> after) {
  teardownsQueued().fetch_add(1);
  teardownQueue().async([pipeline, before = std::move(before), after = std::move(after)]() mutable {
    if (before) before();
    const bool late = isLate(pipeline);
    if (!late && stopPipeline(pipeline, Clock::now() + kSendDeadline)) {
      if (after) after();
    } else {
      // Stopped under the send, the encoder would close the socket the send
      // still uses; left waiting here, it would hold every later teardown.
      if (!late) {
        base::log::warning("webrtc", "A connection's teardown waited " + std::to_string(kSendDeadline.count()) +
                                         " s for a data channel's send that has not returned; the connection is "
                                         "left to end once the send does, and the next teardown goes on");
        std::lock_guard lock(latePipelines().mutex);
        latePipelines().pipelines.insert(pipeline);
      }
      lateTeardownQueue().async([pipeline, after = std::move(after)] {
        stopPipeline(pipeline, std::nullopt);
        {
          std::lock_guard lock(latePipelines().mutex);
          latePipelines().pipelines.erase(pipeline);
        }
        if (after) after();
        malloc_trim(0);
      });
    }
    if (teardownsQueued().fetch_sub(1) == 1) malloc_trim(0);
  });
}

}  // namespace corvel::platform::webrtc_gst
