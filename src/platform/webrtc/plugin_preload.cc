/*
 * Loads plugins in the background by looking up element factories, so that building a pipeline
 * later finds them in memory. Some are looked up by name, others by the caps they must accept; no
 * element is created.
 */
#include "src/platform/webrtc/plugin_preload.h"

#include <gst/gst.h>

#include "src/base/dispatch_queue.h"

namespace corvel::platform::webrtc_gst {

namespace {

void loadFeature(GstPluginFeature* feature) {
  // Loading returns a reference of its own, dropped at once: only the loading is wanted, and the
  // caller still owns the one it passed in.
  if (GstPluginFeature* loaded = gst_plugin_feature_load(feature)) gst_object_unref(loaded);
}

void loadByName(const char* name) {
  if (GstElementFactory* factory = gst_element_factory_find(name)) {
    loadFeature(GST_PLUGIN_FEATURE(factory));
    gst_object_unref(factory);
  }
}

// The element of `type` that decodebin would take for `caps`: the one of the
// highest rank that can take them.
void loadFirstFor(GstElementFactoryListType type, const char* caps) {
  GList* all = gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL);
  GstCaps* wanted = gst_caps_from_string(caps);
  // FALSE asks only that a sink pad's caps overlap the wanted ones, not contain them all. The sort
  // puts the highest rank first, and the list's references keep the chosen factory alive while it
  // loads.
  GList* able = gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE);
  able = g_list_sort(able, gst_plugin_feature_rank_compare_func);
  if (able != nullptr) loadFeature(GST_PLUGIN_FEATURE(able->data));
  gst_plugin_feature_list_free(able);
  gst_plugin_feature_list_free(all);
  gst_caps_unref(wanted);
}

}  // namespace

void preloadPlugins() {
  // GStreamer must already be initialised, since nothing here does it. The queue is never deleted,
  // so no destructor runs for it at exit.
  static auto* queue = new base::DispatchQueue("webrtc-plugins");
  queue->async([] {
    for (const char* name : {"webrtcbin", "nicesrc", "dtlsenc", "srtpenc", "sctpenc", "rtpbin", "appsrc", "appsink",
                             "videoconvert", "x264enc", "rtph264pay", "audioconvert", "audioresample", "opusenc",
                             "rtpopuspay", "capsfilter", "decodebin"}) {
      loadByName(name);
    }
    const auto decoding = GST_ELEMENT_FACTORY_TYPE_DECODER;
    const auto depayloading = GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER;
    const auto parsing = GST_ELEMENT_FACTORY_TYPE_PARSER;
    loadFirstFor(depayloading, "application/x-rtp, media=video, encoding-name=H264");
    // The media bit narrows the kind: a factory must be both a parser and for video.
    loadFirstFor(parsing | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, "video/x-h264");
    loadFirstFor(decoding | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, "video/x-h264, stream-format=avc, alignment=au");
    loadFirstFor(depayloading, "application/x-rtp, media=audio, encoding-name=OPUS");
    loadFirstFor(decoding | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, "audio/x-opus");
  });
}

}  // namespace corvel::platform::webrtc_gst
