#include "src/platform/webrtc/received_pictures.h"

#include <gst/video/video-event.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "src/base/thread_handoff.h"
#include "src/platform/webrtc/gst_support.h"

namespace corvel::platform::webrtc_gst {

namespace {

// The depayloader asks for a key picture once, when it finds a packet
// missing. That request travels as one small packet of its own and can be
// lost like any other; nothing would then ask again, and the viewer would
// look at a frozen picture until the sender's next periodic key picture,
// two seconds on. So while a request stands unanswered (no key picture has
// come out since), it is made again each time a packet arrives a fifth of a
// second or more after the last one was made.
struct KeyPictureWait {
  static constexpr std::int64_t kAskAgainNs = 200'000'000;
  std::atomic<bool> waiting{false};
  std::atomic<std::int64_t> askedNs{0};
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

void askAgainWhileNoKeyPictureComes(GstElement* depayloader) {
  GstPad* sink = gst_element_get_static_pad(depayloader, "sink");
  GstPad* src = gst_element_get_static_pad(depayloader, "src");
  if (sink && src) {
    using Box = std::shared_ptr<KeyPictureWait>;
    const auto wait = std::make_shared<KeyPictureWait>();
    const auto box = [&wait] {
      auto* b = new Box(wait);
      base::handedOver(b);
      return b;
    };
    const GDestroyNotify unbox = +[](gpointer data) {
      base::tookOver(data);
      delete static_cast<Box*>(data);
    };
    // Requests on their way to the sender, the depayloader's own and ours.
    gst_pad_add_probe(
        sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          base::tookOver(data);
          if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
            auto& w = **static_cast<Box*>(data);
            w.askedNs = KeyPictureWait::now();
            w.waiting = true;
          }
          return GST_PAD_PROBE_OK;
        },
        box(), unbox);
    gst_pad_add_probe(
        sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          base::tookOver(data);
          auto& w = **static_cast<Box*>(data);
          if (w.waiting && KeyPictureWait::now() - w.askedNs >= KeyPictureWait::kAskAgainNs) {
            gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
          }
          return GST_PAD_PROBE_OK;
        },
        box(), unbox);
    gst_pad_add_probe(
        src, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          base::tookOver(data);
          if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
            (*static_cast<Box*>(data))->waiting = false;
          }
          return GST_PAD_PROBE_OK;
        },
        box(), unbox);
  }
  if (sink) gst_object_unref(sink);
  if (src) gst_object_unref(src);
}

}  // namespace

// A picture packet lost on the way is asked for again (NACK, answered from
// the sender's store of sent packets). Sound does without: a lost packet of
// it is a moment's gap that the decoder covers, and one sent again would
// come too late to be played.
void recoverLostPackets(GstWebRTCRTPTransceiver* transceiver) {
  g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

// webrtcbin tells a jitter buffer to ask for lost packets again only once
// it knows the stream's transceiver, which it finds from the SSRCs a
// description names; our offers name none (their picture has no caps yet
// when the offer is made), so the buffer of a received picture is told here,
// as the payload demuxer after it finds the stream to be video.
void askAgainForLostPictures(GstElement* payloadDemux) {
  g_signal_connect(payloadDemux, "new-payload-type", callback(+[](GstElement*, guint, GstPad* pad, gpointer) {
                     GstCaps* caps = gst_pad_get_current_caps(pad);
                     const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
                     const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
                     const bool video = media && std::strcmp(media, "video") == 0;
                     if (caps) gst_caps_unref(caps);
                     if (!video) return;
                     GstElement* demux = gst_pad_get_parent_element(pad);
                     GstPad* sink = demux ? gst_element_get_static_pad(demux, "sink") : nullptr;
                     GstPad* before = sink ? gst_pad_get_peer(sink) : nullptr;
                     GstElement* buffer = before ? gst_pad_get_parent_element(before) : nullptr;
                     if (buffer && g_object_class_find_property(G_OBJECT_GET_CLASS(buffer), "do-retransmission")) {
                       // Only for a packet found missing (one after it came): a picture
                       // stream pauses between pictures, and a buffer that guessed when
                       // the next packet is due would count the next picture's first
                       // packet lost before it was sent, and drop that picture.
                       g_object_set(buffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, nullptr);
                     }
                     if (buffer) gst_object_unref(buffer);
                     if (before) gst_object_unref(before);
                     if (sink) gst_object_unref(sink);
                     if (demux) gst_object_unref(demux);
                   }),
                   nullptr);
}

// What a lost packet the sender could not send again in time does to the
// picture: each picture after it is decoded against one the decoder never
// had, and shows as broken blocks and grey smears until the next key
// picture. Instead, the depayloader hands on nothing from the loss until a
// key picture and asks the sender for one at once (a PLI, which the
// encoder answers with a key picture), and the decoder never hands on a
// picture it knows to be damaged: the viewer sees the last whole picture a
// moment longer.
void showOnlyWholePictures(GstElement* element) {
  GObjectClass* klass = G_OBJECT_GET_CLASS(element);
  GstElementFactory* factory = gst_element_get_factory(element);
  const bool depayloader = factory && gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER);
  if (depayloader && g_object_class_find_property(klass, "wait-for-keyframe") &&
      g_object_class_find_property(klass, "request-keyframe")) {
    g_object_set(element, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
    askAgainWhileNoKeyPictureComes(element);
  }
  if (g_object_class_find_property(klass, "output-corrupt")) g_object_set(element, "output-corrupt", FALSE, nullptr);
}

}  // namespace corvel::platform::webrtc_gst
