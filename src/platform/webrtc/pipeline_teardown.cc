#include "src/platform/webrtc/pipeline_teardown.h"

#include <malloc.h>

#include <atomic>
#include <vector>

namespace corvel::platform::webrtc_gst {

namespace {

// A WebRTC stack is a few megabytes spread over a dozen threads' heaps, and
// the allocator keeps what they free for those threads: a host that strangers'
// knocks put through stack after stack would keep the high-water mark of all
// of them. Once the last queued teardown is done, the freed memory goes back
// to the system (one pass for a run of teardowns, off every other thread).
std::atomic<int>& teardownsQueued() {
  static std::atomic<int> queued{0};
  return queued;
}

// A connection's SCTP socket is closed by whichever of its SCTP encoder and
// decoder stops first, without a lock: a thread still using the socket then
// goes on with one that is gone. Two kinds of thread use it: a channel's
// streaming thread inside a send, and the pipeline's own thread taking a
// closing channel's pad away (it resets the channel's stream once the
// channel's last send is done). So the encoder, which holds both, stops
// first, while this thread holds every one of its channels' pads: each is
// told to give up (a send waiting on a full buffer for a vanished peer
// would wait for good), its send is waited for, and no other thread uses it
// until the socket is closed and the encoder has let go of it. Stopping the
// element alone would wait for the sends too, but passes over a pad already
// being taken away without waiting for either.
void stopPipeline(GstElement* pipeline) {
  GstIterator* encoders = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpenc");
  gst_iterator_foreach(
      encoders,
      +[](const GValue* item, gpointer) {
        auto* encoder = GST_ELEMENT(g_value_get_object(item));
        GST_OBJECT_LOCK(encoder);
        const bool running = GST_STATE(encoder) > GST_STATE_READY;
        GST_OBJECT_UNLOCK(encoder);
        if (!running) return;  // never started: no socket, no sends
        std::vector<GstPad*> pads;
        gst_element_foreach_sink_pad(
            encoder,
            +[](GstElement*, GstPad* pad, gpointer held) -> gboolean {
              gst_pad_send_event(pad, gst_event_new_flush_start());
              // A send, and a pad's removal, hold its stream lock throughout.
              GST_PAD_STREAM_LOCK(pad);
              static_cast<std::vector<GstPad*>*>(held)->push_back(GST_PAD(gst_object_ref(pad)));
              return TRUE;
            },
            &pads);
        gst_element_set_state(encoder, GST_STATE_READY);
        for (GstPad* pad : pads) {
          GST_PAD_STREAM_UNLOCK(pad);
          gst_object_unref(pad);
        }
      },
      nullptr);
  gst_iterator_free(encoders);
  gst_element_set_state(pipeline, GST_STATE_NULL);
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
  teardownQueue().async([pipeline, before = std::move(before), after = std::move(after)] {
    if (before) before();
    stopPipeline(pipeline);
    if (after) after();
    if (teardownsQueued().fetch_sub(1) == 1) malloc_trim(0);
  });
}

}  // namespace corvel::platform::webrtc_gst
