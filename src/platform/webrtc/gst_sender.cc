#include "src/platform/webrtc/gst_sender.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvel::platform::webrtc_gst {

namespace {

// How raw I420 caps without a video meta are read downstream: each row
// padded to four bytes, the chroma planes after an even number of luma rows.
// A buffer packed tightly instead is refused (too small) for any width that
// is not a multiple of eight, and the picture never reaches the encoder.
struct I420Layout {
  std::size_t offsets[3];
  std::size_t strides[3];
  std::size_t size;
};

I420Layout i420Layout(int width, int height) {
  const auto roundUp = [](std::size_t n, std::size_t to) { return (n + to - 1) / to * to; };
  const auto w = static_cast<std::size_t>(width);
  const auto h = roundUp(static_cast<std::size_t>(height), 2);
  I420Layout l{};
  l.strides[0] = roundUp(w, 4);
  l.strides[1] = l.strides[2] = roundUp(roundUp(w, 2) / 2, 4);
  l.offsets[0] = 0;
  l.offsets[1] = l.strides[0] * h;
  l.offsets[2] = l.offsets[1] + l.strides[1] * h / 2;
  l.size = l.offsets[2] + l.strides[2] * h / 2;
  return l;
}

}  // namespace

void GstVideoSource::add(const std::shared_ptr<GstSender>& sender) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sender);
}

void GstVideoSource::pushI420(int width, int height, const std::uint8_t* y, int strideY, const std::uint8_t* u,
                              int strideU, const std::uint8_t* v, int strideV, std::int64_t timeNs) {
  if (width <= 0 || height <= 0) return;
  std::vector<std::shared_ptr<GstSender>> sinks;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [](const auto& w) { return w.expired(); });
    for (auto& w : sinks_) {
      if (auto s = w.lock()) sinks.push_back(std::move(s));
    }
  }
  const std::uint8_t* planes[3] = {y, u, v};
  const int strides[3] = {strideY, strideU, strideV};
  for (auto& s : sinks) s->video(this, width, height, planes, strides, timeNs);
}

namespace {

std::vector<GstElement*> referenced(const std::vector<GstElement*>& elements) {
  std::vector<GstElement*> out;
  for (auto* e : elements) out.push_back(GST_ELEMENT(gst_object_ref(e)));
  return out;
}

}  // namespace

GstSender::GstSender(RtcTrack::Kind kind, const std::vector<GstElement*>& chain, GstElement* encoder,
                     std::vector<RtcEncoding> encodings)
    : kind_(kind),
      chain_(referenced(chain)),
      appsrc_(chain_.front()),
      encoder_(encoder),
      encodings_(std::move(encodings)) {
  apply();
}

GstSender::~GstSender() {
  if (last_) gst_buffer_unref(last_);
  for (auto* e : chain_) gst_object_unref(e);
}

// Under the sender's lock. Once the connection is closing its pipeline is
// being stopped, and a chain started now could outlive it running: a
// closed sender's chain stays where it is (stopped, and so left alone).
void GstSender::start() {
  if (started_ || closed_) return;
  started_ = true;
  // From the connection's end back to the source, so that nothing is pushed
  // into an element not running yet.
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    gst_element_set_locked_state(*it, FALSE);
    gst_element_sync_state_with_parent(*it);
  }
}

std::vector<RtcEncoding> GstSender::encodings() const {
  std::lock_guard lock(mutex_);
  return encodings_;
}

void GstSender::setEncodings(const std::vector<RtcEncoding>& encodings) {
  {
    std::lock_guard lock(mutex_);
    encodings_ = encodings;
  }
  apply();
}

void GstSender::setTrack(std::shared_ptr<RtcTrack> track) {
  std::lock_guard lock(mutex_);
  forgetLast();
  if (track) start();
  if (track && track->kind == RtcTrack::Kind::video && track->source) {
    if (auto* source = dynamic_cast<GstVideoSource*>(track->source.get())) source->add(shared_from_this());
  }
  track_ = std::move(track);
}

std::shared_ptr<RtcTrack> GstSender::track() const {
  std::lock_guard lock(mutex_);
  return track_;
}

void GstSender::video(const RtcVideoSource* from, int width, int height, const std::uint8_t* planes[3],
                      const int strides[3], std::int64_t timeNs) {
  double maxRate = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !started_ || !track_ || track_->source.get() != from) return;
    if (!encodings_.empty() && encodings_[0].maxFramerate) maxRate = *encodings_[0].maxFramerate;
    if (maxRate > 0 && lastNs_ && timeNs - *lastNs_ < static_cast<std::int64_t>(0.9e9 / maxRate)) return;
    lastNs_ = timeNs;
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      // A nominal rate, not a variable one: the encoder cannot tell how
      // long a picture of a variable-rate stream lasts until the next one
      // comes, so it holds each until then, and a still (a paused stored
      // session) would never be sent. Its rate control budgets for this rate.
      const int perSecond = maxRate > 0 ? static_cast<int>(std::lround(maxRate)) : 30;
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                          "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, perSecond, 1,
                                          nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
      gst_caps_unref(caps);
    }
  }
  const auto layout = i420Layout(width, height);
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, layout.size, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  // The padding between rows is never shown, but must not be left unset.
  std::memset(map.data, 0, map.size);
  const int widths[3] = {width, cw, cw};
  const int heights[3] = {height, ch, ch};
  for (int p = 0; p < 3; ++p) {
    std::uint8_t* out = map.data + layout.offsets[p];
    for (int row = 0; row < heights[p]; ++row) {
      std::memcpy(out + static_cast<std::size_t>(row) * layout.strides[p],
                  planes[p] + static_cast<std::ptrdiff_t>(row) * strides[p], static_cast<std::size_t>(widths[p]));
    }
  }
  gst_buffer_unmap(buffer, &map);
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      gst_buffer_unref(buffer);
      return;
    }
    forgetLast();
    // Shares the pixels; the copy's timestamps are its own.
    last_ = gst_buffer_copy(buffer);
    ++pictures_;
    if (!stillWatched_) watchForStill();
  }
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

void GstSender::audio(const std::int16_t* samples, std::size_t frames) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || !started_ || kind_ != RtcTrack::Kind::audio || !track_) return;
    if (encodings_.empty() || !encodings_[0].active) return;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(samples, frames * sizeof(std::int16_t));
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

void GstSender::shut() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  forgetLast();
}

void GstSender::apply() {
  std::lock_guard lock(mutex_);
  if (kind_ != RtcTrack::Kind::video || encoder_ == nullptr || encodings_.empty()) return;
  if (const auto bps = encodings_[0].maxBitrateBps) {
    g_object_set(encoder_, "bitrate", static_cast<guint>(std::max(64, *bps / 1000)), nullptr);
  }
}

}  // namespace corvel::platform::webrtc_gst
