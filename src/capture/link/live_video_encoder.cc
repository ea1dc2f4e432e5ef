/*
 * Compresses captured pictures with FFmpeg and hands them on as length-prefixed packets. encode()
 * chooses the output size, reopens the codec when that size changes, scales the picture into
 * input_, and passes what the codec returns to deliver(), which repacks it for onPacket_. A
 * session is replaced by calling invalidate(), which drains the old codec, and then makeSession(),
 * which tries codecs_ in order. encode() also times its own work and can drop the front codec for
 * good when HEVC is too slow.
 */
#include "src/capture/link/live_video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cmath>

#include "src/capture/link/annexb.h"

namespace corvel::capture {

struct LiveVideoEncoder::Session {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // makeSession() abandons a half-built session whenever a step fails, so each pointer may still
  // be null here.
  ~Session() {
    if (context) avcodec_free_context(&context);
    if (frame) av_frame_free(&frame);
    if (packet) av_packet_free(&packet);
  }
};

namespace {

std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

}  // namespace

LiveVideoEncoder::LiveVideoEncoder(double frameRate, std::vector<Codec> codecs,
                                   std::function<void(core::VideoPacket)> onPacket)
    : frameRate_(frameRate), codecs_(std::move(codecs)), onPacket_(std::move(onPacket)) {
  // Opening at the default 1280 x 720 lets codec() answer before the first frame arrives.
  makeSession(Size{});
}

// Draining can call onPacket_ once more, so whatever the callback refers to must outlive the
// encoder.
LiveVideoEncoder::~LiveVideoEncoder() { invalidate(); }

std::int64_t LiveVideoEncoder::bitRate(int width, int height) {
  // The product is formed in double, so large sizes cannot overflow int. 960 x 540 gives
  // 2,250,000; 640 x 360 gives 1,000,000 and is raised to the floor.
  const auto rate = static_cast<std::int64_t>(static_cast<double>(width) * height * 4'000'000.0 / 921'600.0);
  return std::max<std::int64_t>(rate, 2'000'000);
}

int LiveVideoEncoder::keyframeInterval(double frameRate) {
  const double rate = frameRate > 0 ? frameRate : 30;
  return static_cast<int>(roundHalfAway(rate * 2));
}

LiveVideoEncoder::Size LiveVideoEncoder::cropSize(int width, int height, const core::VideoRegion& crop) {
  const double cw = crop.width * width;
  const double ch = crop.height * height;
  // Written as negated comparisons so that NaN falls back to the default size along with empty and
  // negative crops.
  if (!(cw > 0) || !(ch > 0)) return Size{};
  int h = static_cast<int>(std::clamp<std::int64_t>(roundHalfAway(ch), 540, 1080));
  // 4:2:0 chroma has half the height, so the height must be even; both clamp limits are even, so
  // this stays within them.
  h &= ~1;
  // The width follows the crop's unrounded shape: a 480 x 270 crop is raised to height 540, and
  // 480 * 540 / 270 gives 960. Halving before rounding and doubling after keeps it even.
  const int w = std::max<int>(2, static_cast<int>(2 * roundHalfAway(cw * h / ch * 0.5)));
  return Size{w, h};
}

void LiveVideoEncoder::makeSession(Size size) {
  for (const Codec codec : codecs_) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec == Codec::hevc ? "libx265" : "libx264");
    if (!encoder) continue;
    auto session = std::make_unique<Session>();
    session->context = avcodec_alloc_context3(encoder);
    if (!session->context) continue;
    const double rate = frameRate_ > 0 ? frameRate_ : 30;
    AVCodecContext* c = session->context;
    c->width = size.width;
    c->height = size.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Microsecond ticks let the caller's pts pass through the codec unconverted.
    c->time_base = AVRational{1, 1'000'000};
    c->framerate = av_d2q(rate, 1000);
    c->bit_rate = bitRate(size.width, size.height);
    c->gop_size = keyframeInterval(rate);
    c->max_b_frames = 0;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "preset", codec == Codec::hevc ? "ultrafast" : "superfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    // Parameter sets with every key frame, so any key frame starts a viewer.
    if (codec == Codec::hevc) {
      av_opt_set(c->priv_data, "x265-params", "repeat-headers=1:pools=none:frame-threads=1:log-level=error", 0);
    } else {
      av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:sliced-threads=0", 0);
    }
    if (avcodec_open2(c, encoder, nullptr) < 0) continue;
    session->frame = av_frame_alloc();
    session->packet = av_packet_alloc();
    if (!session->frame || !session->packet) continue;
    // Members change only once everything has opened. If no codec does, session_ stays null after
    // invalidate(), and the next encode() tries again.
    session_ = std::move(session);
    codec_ = codec;
    size_ = size;
    input_ = PixelBuffer::make(PixelBuffer::Format::yuv420p, size.width, size.height);
    spent_ = std::chrono::duration<double>(0);
    timed_ = 0;
    return;
  }
}

void LiveVideoEncoder::invalidate() {
  if (session_ && session_->context) {
    // Finish what is in flight; its packets still reach viewers.
    avcodec_send_frame(session_->context, nullptr);
    while (avcodec_receive_packet(session_->context, session_->packet) == 0) {
      deliver(session_->packet->data, static_cast<std::size_t>(session_->packet->size),
              (session_->packet->flags & AV_PKT_FLAG_KEY) != 0, session_->packet->pts);
      av_packet_unref(session_->packet);
    }
  }
  session_.reset();
  scaler_.invalidate();
}

void LiveVideoEncoder::encode(const PixelBuffer& frame, std::int64_t pts, std::optional<core::VideoRegion> crop) {
  if (frame.width <= 0 || frame.height <= 0) return;
  const Size target = crop ? cropSize(frame.width, frame.height, *crop) : Size{};
  if (!session_ || target != size_) {
    invalidate();
    makeSession(target);
    keyframeRequested = true;
    if (!session_) return;
  }
  if (!codec_) return;
  const auto started = std::chrono::steady_clock::now();
  PixelBuffer& input = *input_;
  bool ready;
  if (crop) {
    ready = scaler_.crop(frame, *crop, input);
  } else if (static_cast<std::int64_t>(frame.width) * size_.height == static_cast<std::int64_t>(frame.height) * size_.width) {
    ready = scaler_.crop(frame, core::VideoRegion{0, 0, 1, 1}, input);
  } else {
    ready = scaler_.letterbox(frame, input);
  }
  // Returning before the flag is cleared keeps a key frame request pending for the next frame.
  if (!ready) return;
  AVFrame* f = session_->frame;
  f->format = AV_PIX_FMT_YUV420P;
  f->width = size_.width;
  f->height = size_.height;
  for (int p = 0; p < 3; ++p) {
    // The AVFrame only borrows these planes. It carries no reference-counted buffer, so FFmpeg
    // copies what it needs to keep and input_ can be reused for the next frame.
    f->data[p] = input.planes[p].data();
    f->linesize[p] = input.strides[p];
  }
  f->pts = pts;
  f->pict_type = keyframeRequested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  keyframeRequested = false;
  if (avcodec_send_frame(session_->context, f) < 0) return;
  while (avcodec_receive_packet(session_->context, session_->packet) == 0) {
    deliver(session_->packet->data, static_cast<std::size_t>(session_->packet->size),
            (session_->packet->flags & AV_PKT_FLAG_KEY) != 0, session_->packet->pts);
    av_packet_unref(session_->packet);
  }
  // HEVC only while it keeps real time: past half the frame interval on
  // average, the next codec takes over (with a key frame).
  spent_ += std::chrono::steady_clock::now() - started;
  // The time covers scaling, encoding and delivery, averaged over 30 frames. At 30 frames a second
  // the budget is 0.5 / 30, about 16.7 ms a frame.
  if (++timed_ == 30) {
    const double budget = 0.5 / (frameRate_ > 0 ? frameRate_ : 30);
    if (codec_ == Codec::hevc && spent_.count() / timed_ > budget && codecs_.size() > 1) {
      codecs_.erase(codecs_.begin());
      const Size keep = size_;
      invalidate();
      makeSession(keep);
      keyframeRequested = true;
    }
    spent_ = std::chrono::duration<double>(0);
    timed_ = 0;
  }
}

void LiveVideoEncoder::deliver(const std::uint8_t* data, std::size_t size, bool key, std::int64_t pts) {
  if (!data || size == 0 || !codec_) return;
  const bool hevc = *codec_ == Codec::hevc;
  const auto units = annexb::units(core::ByteView(data, size));
  core::VideoPacket packet;
  packet.pts = pts;
  packet.isKeyframe = key;
  core::Bytes& sample = packet.sample;
  sample.reserve(size + 16);
  if (key) {
    sample.push_back(static_cast<std::uint8_t>(*codec_));
    // Two passes put the parameter sets ahead of the picture's units wherever the codec placed
    // them.
    for (const auto unit : units) {
      if (!unit.empty() && annexb::isParameterSet(hevc, unit[0])) annexb::appendLengthPrefixed(sample, unit);
    }
    const std::size_t headerEnd = sample.size();
    for (const auto unit : units) {
      if (!unit.empty() && !annexb::isParameterSet(hevc, unit[0])) annexb::appendLengthPrefixed(sample, unit);
    }
    // A key frame without its parameter sets cannot start a viewer.
    if (headerEnd == 1 || sample.size() == headerEnd) return;
  } else {
    for (const auto unit : units) annexb::appendLengthPrefixed(sample, unit);
    if (sample.empty()) return;
  }
  if (onPacket_) onPacket_(std::move(packet));
}

}  // namespace corvel::capture
