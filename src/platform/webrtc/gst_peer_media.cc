// What a connection sends (its send-only transceivers and their senders)
// and what it receives from the other end (decoded, then pictures to its
// delegate and sound into the audio hub).
#include <gst/app/gstappsink.h>

#include <cstring>

#include "src/platform/webrtc/factory_state.h"
#include "src/platform/webrtc/gst_peer.h"
#include "src/platform/webrtc/gst_support.h"
#include "src/platform/webrtc/received_pictures.h"

namespace corvel::platform::webrtc_gst {

std::shared_ptr<RtcRtpSender> GstPeer::addTransceiver(RtcTrack::Kind kind, std::vector<RtcEncoding> encodings) {
  if (closed_) return nullptr;
  const bool video = kind == RtcTrack::Kind::video;
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-bytes",
               static_cast<guint64>(video ? 8 << 20 : 64 << 10), "leaky-type", 2 /* downstream */, nullptr);
  std::vector<GstElement*> chain{src};
  GstElement* encoder = nullptr;
  std::string rtpCaps;
  if (video) {
    encoder = gst_element_factory_make("x264enc", nullptr);
    if (!encoder) return nullptr;
    // One slice a picture (x264's low-latency tuning otherwise cuts it in
    // one per thread): a key picture that lost a packet is then dropped
    // whole, where one that lost a slice would still pass for a key
    // picture and be shown with a hole.
    g_object_set(encoder, "bitrate", kVideoBitrate / 1000, "key-int-max", 60u, "threads", 1u, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    GstElement* pay = gst_element_factory_make("rtph264pay", nullptr);
    g_object_set(pay, "config-interval", -1, "pt", 96u, nullptr);
    gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "zero-latency");
    chain.push_back(gst_element_factory_make("videoconvert", nullptr));
    chain.push_back(encoder);
    chain.push_back(pay);
    rtpCaps = "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000";
  } else {
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                        static_cast<int>(kAudioRate), "channels", G_TYPE_INT, 1, "layout",
                                        G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement* pay = gst_element_factory_make("rtpopuspay", nullptr);
    g_object_set(pay, "pt", 97u, nullptr);
    chain.push_back(gst_element_factory_make("audioconvert", nullptr));
    chain.push_back(gst_element_factory_make("opusenc", nullptr));
    chain.push_back(pay);
    rtpCaps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=97,clock-rate=48000";
  }
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstCaps* caps = gst_caps_from_string(rtpCaps.c_str());
  g_object_set(filter, "caps", caps, nullptr);
  chain.push_back(filter);
  for (auto* e : chain) {
    if (e == nullptr) {
      gst_caps_unref(caps);
      return nullptr;
    }
    gst_bin_add(GST_BIN(pipeline_), e);
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
  GstPad* srcPad = gst_element_get_static_pad(filter, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  gst_pad_link(srcPad, sink);
  gst_object_unref(srcPad);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                 caps, nullptr);
    if (video) recoverLostPackets(transceiver);
    // webrtcbin keeps its transceivers for as long as it lives.
    gst_object_unref(transceiver);
  }
  gst_object_unref(sink);
  gst_caps_unref(caps);
  // The chain stays stopped, out of the pipeline's state changes, until the
  // sender is given something to send: a connection that never gets that
  // far (a stranger's knock) starts no source thread and no encoder.
  for (auto* e : chain) gst_element_set_locked_state(e, TRUE);
  auto sender = std::make_shared<GstSender>(kind, chain, encoder, std::move(encodings));
  senders_.push_back(sender);
  if (!video) factoryState().hub.addSender(sender);
  return sender;
}

bool GstPeer::preferH264() {
  // Every video transceiver already prefers H.264 (its only codec here).
  return true;
}

// A received stream: decoded, then pictures to the delegate as BGRA and
// sound into the audio hub's playout mix; nothing of it before the other
// end is accepted (acceptRemoteMedia), not even its decoding.
void GstPeer::incoming(GstPad* pad) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      +[](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
        auto p = WeakBox<GstPeer>::lock(data);
        if (!p || !p->mediaAccepted_ || !p->certificateMatched_) return GST_PAD_PROBE_DROP;
        return GST_PAD_PROBE_REMOVE;
      },
      WeakBox<GstPeer>::make(shared_from_this()), &WeakBox<GstPeer>::destroyNotify);
  GstElement* decode = gst_element_factory_make("decodebin", nullptr);
  if (!decode) return;
  g_signal_connect(decode, "deep-element-added", callback(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                     showOnlyWholePictures(element);
                   }),
                   nullptr);
  // The handler belongs to the decoder and goes with it.
  g_signal_connect_data(
      decode, "pad-added", callback(+[](GstElement*, GstPad* pad, gpointer data) {
        if (auto p = WeakBox<GstPeer>::lock(data)) p->decoded(pad);
      }),
      WeakBox<GstPeer>::make(shared_from_this()), &WeakBox<GstPeer>::destroy, GConnectFlags(0));
  gst_bin_add(GST_BIN(pipeline_), decode);
  gst_element_sync_state_with_parent(decode);
  GstPad* sink = gst_element_get_static_pad(decode, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
}

void GstPeer::decoded(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  const bool video = g_str_has_prefix(name, "video/");
  const bool audio = g_str_has_prefix(name, "audio/");
  gst_caps_unref(caps);
  if (!video && !audio) return;
  std::vector<GstElement*> chain;
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  GstCaps* want = nullptr;
  if (video) {
    chain.push_back(gst_element_factory_make("videoconvert", nullptr));
    want = gst_caps_from_string("video/x-raw,format=BGRA");
  } else {
    chain.push_back(gst_element_factory_make("audioconvert", nullptr));
    chain.push_back(gst_element_factory_make("audioresample", nullptr));
    want = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
  }
  g_object_set(sink, "caps", want, "sync", FALSE, "emit-signals", FALSE, "max-buffers", 4u, "drop", TRUE, nullptr);
  gst_caps_unref(want);
  chain.push_back(sink);
  for (auto* e : chain) gst_bin_add(GST_BIN(pipeline_), e);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = video ? &GstPeer::videoSample : &GstPeer::audioSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, WeakBox<GstPeer>::make(shared_from_this()),
                             &WeakBox<GstPeer>::destroyNotify);
  for (auto* e : chain) gst_element_sync_state_with_parent(e);
  GstPad* in = gst_element_get_static_pad(chain.front(), "sink");
  gst_pad_link(pad, in);
  gst_object_unref(in);
}

GstFlowReturn GstPeer::videoSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  auto p = WeakBox<GstPeer>::lock(data);
  if (!sample) return GST_FLOW_OK;
  if (p && p->delegate_.onVideoFrame) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    RtcVideoFrame frame;
    gst_structure_get_int(s, "width", &frame.width);
    gst_structure_get_int(s, "height", &frame.height);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (frame.width > 0 && frame.height > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
      const std::size_t stride = map.size / static_cast<std::size_t>(frame.height);
      if (stride >= row) {
        frame.bgra.resize(row * static_cast<std::size_t>(frame.height));
        for (int y = 0; y < frame.height; ++y) {
          std::memcpy(frame.bgra.data() + row * static_cast<std::size_t>(y), map.data + stride * static_cast<std::size_t>(y), row);
        }
      }
      gst_buffer_unmap(buffer, &map);
      frame.timeNs = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
      if (!frame.bgra.empty()) p->delegate_.onVideoFrame(std::move(frame));
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn GstPeer::audioSample(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  auto p = WeakBox<GstPeer>::lock(data);
  if (!sample) return GST_FLOW_OK;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (p && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    factoryState().hub.received(p.get(), reinterpret_cast<const std::int16_t*>(map.data), map.size / 2);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace corvel::platform::webrtc_gst
