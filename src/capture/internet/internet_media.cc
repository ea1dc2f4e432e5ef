/*
 * Admits, scales and hands on camera frames for one process-wide video source, and repacks
 * received pictures for display. pushFrame decides under the mutex whether a frame may enter; an
 * admitted frame sets busy, is scaled and fed on scaleQueue, and only then clears busy, so the
 * shared scaler serves one job at a time. Nothing is admitted while the count kept by want() is
 * zero, so its true and false calls must pair up.
 */
#include "src/capture/internet/internet_media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "src/base/dispatch_queue.h"
#include "src/capture/link/live_video_encoder.h"

namespace corvel::capture {

namespace {

struct Shared {
  std::shared_ptr<platform::RtcVideoSource> source = platform::RtcFactory::shared().videoSource();
  std::shared_ptr<platform::RtcTrack> video =
      std::make_shared<platform::RtcTrack>(platform::RtcTrack{platform::RtcTrack::Kind::video, "corvel-video", source});
  std::shared_ptr<platform::RtcTrack> audio =
      std::make_shared<platform::RtcTrack>(platform::RtcTrack{platform::RtcTrack::Kind::audio, "corvel-audio", nullptr});
  InternetMedia::Scaler scaler;
  base::DispatchQueue scaleQueue{"internet-media-scale"};
  std::mutex mutex;
  int wantCount = 0;
  bool busy = false;
  std::optional<std::uint64_t> lastAccepted;
};

Shared& shared() {
  // Allocated once and not freed, so a job still on scaleQueue can use it however late it runs.
  static auto* s = new Shared;
  return *s;
}

std::uint64_t uptimeNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::shared_ptr<platform::RtcTrack> InternetMedia::video() { return shared().video; }
std::shared_ptr<platform::RtcTrack> InternetMedia::audio() { return shared().audio; }

bool InternetMedia::isWanted() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  return s.wantCount > 0;
}

void InternetMedia::want(bool on) {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  // The floor of zero keeps a surplus want(false) from cancelling a later want(true): from 0 it
  // stays 0, and the next true gives 1.
  s.wantCount = std::max(0, s.wantCount + (on ? 1 : -1));
}

void InternetMedia::pushFrame(SharedPixelBuffer frame, std::optional<core::VideoRegion> crop) {
  auto& s = shared();
  std::uint64_t now = 0;
  {
    std::lock_guard lock(s.mutex);
    if (s.wantCount == 0 || s.busy || !frame) return;
    now = uptimeNs();
    // 0.85 / 30 s is about 28.3 ms. Frames 33.3 ms apart pass even if one comes 4 ms early; at 60
    // a second the frame after 16.7 ms is dropped and the one at 33.3 ms taken. Dropped frames
    // leave lastAccepted alone.
    if (s.lastAccepted && static_cast<double>(now - *s.lastAccepted) / 1e9 < 0.85 / 30) return;
    s.busy = true;
    s.lastAccepted = now;
  }
  s.scaleQueue.async([frame = std::move(frame), crop, now] {
    auto& s = shared();
    if (auto scaled = s.scaler.scaled(*frame, crop)) feed(*s.source, *scaled, static_cast<std::int64_t>(now));
    std::lock_guard lock(s.mutex);
    s.busy = false;
  });
}

std::pair<int, int> InternetMedia::size(int width, int height, const std::optional<core::VideoRegion>& crop) {
  if (!crop) return {1280, 720};
  const auto c = LiveVideoEncoder::cropSize(width, height, *crop);
  const double cw = c.width;
  const double ch = c.height;
  // The cap of 1.0 prevents enlarging: a 640 x 360 crop keeps its size, while 1000 x 1000 is
  // scaled by 0.72 to 720 x 720. Halving, rounding and doubling makes both sides even, which suits
  // the half-size chroma planes.
  const double scale = std::min({1280 / cw, 720 / ch, 1.0});
  const int w = std::max(2, static_cast<int>(2 * std::round(scale * cw * 0.5)));
  const int h = std::max(2, static_cast<int>(2 * std::round(scale * ch * 0.5)));
  return {w, h};
}

std::shared_ptr<PixelBuffer> InternetMedia::Scaler::scaled(const PixelBuffer& frame,
                                                           const std::optional<core::VideoRegion>& crop) {
  if (frame.width == 0 || frame.height == 0) return nullptr;
  const auto [w, h] = InternetMedia::size(frame.width, frame.height, crop);
  auto buffer = PixelBuffer::make(PixelBuffer::Format::yuv420p, w, h);
  if (crop) {
    scaler_.crop(frame, *crop, *buffer);
  } else if (!scaler_.letterbox(frame, *buffer)) {
    return nullptr;
  }
  return buffer;
}

void InternetMedia::feed(platform::RtcVideoSource& source, const PixelBuffer& p, std::int64_t timeNs) {
  // Past-session frames reach this point unscaled from their caller, so another pixel format is
  // dropped rather than read as three planes.
  if (p.format != PixelBuffer::Format::yuv420p) return;
  source.pushI420(p.width, p.height, p.planes[0].data(), p.strides[0], p.planes[1].data(), p.strides[1],
                  p.planes[2].data(), p.strides[2], timeNs);
}

void FrameRenderer::renderFrame(platform::RtcVideoFrame frame) {
  if (frame.width < 1 || frame.height < 1 || !onFrame_) return;
  auto buffer = std::make_shared<PixelBuffer>();
  buffer->format = PixelBuffer::Format::bgra;
  buffer->width = frame.width;
  buffer->height = frame.height;
  buffer->strides = {frame.width * 4, 0, 0};
  buffer->planes[0] = std::move(frame.bgra);
  onFrame_(std::move(buffer));
}

}  // namespace corvel::capture
