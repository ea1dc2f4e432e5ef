// What the WebRTC layer's GStreamer side shares between its files: GStreamer
// started once, weak references handed to GLib as callback data, and the
// rates the media is sent at. Included only by the layer's own .cc files
// (GStreamer stays inside this folder); the whole library is built with
// GStreamer's WebRTC interfaces asked for (GST_USE_UNSTABLE_API).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "src/base/thread_handoff.h"

namespace corvel::platform::webrtc_gst {

inline void ensureGst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// A heap-held weak reference handed to a GLib signal or promise as user data.
// GLib runs the callbacks on its own threads after ordering them with the
// connection in ways the thread sanitizer does not see (base/thread_handoff.h).
template <class T>
struct WeakBox {
  std::weak_ptr<T> weak;
  static gpointer make(const std::shared_ptr<T>& p) {
    auto* box = new WeakBox{p};
    base::handedOver(box);
    return box;
  }
  static std::shared_ptr<T> lock(gpointer data) {
    base::tookOver(data);
    return static_cast<WeakBox*>(data)->weak.lock();
  }
  static void destroy(gpointer data, GClosure*) { destroyNotify(data); }
  static void destroyNotify(gpointer data) {
    base::tookOver(data);
    delete static_cast<WeakBox*>(data);
  }
};

// G_CALLBACK as a function: its argument may hold commas.
template <class F>
GCallback callback(F* function) {
  return reinterpret_cast<GCallback>(function);
}

constexpr std::uint32_t kAudioRate = 48'000;
constexpr std::uint32_t kVideoBitrate = 2'500'000;  // bits per second, until the owner's encodings say

}  // namespace corvel::platform::webrtc_gst
