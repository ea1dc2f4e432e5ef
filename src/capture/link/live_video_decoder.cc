/*
 * Takes length-prefixed H.264 or HEVC samples, rewrites them as Annex B and feeds them to FFmpeg,
 * handing each picture on as BGRA. decode does the parsing and the dropping on the caller's queue,
 * then passes an owned byte stream to decodeOnOutput on the output queue. The FFmpeg state in
 * session_ is touched only on that second queue, while codec_ and waitingForKeyframe_ belong to
 * the caller's; the atomic in-flight count is what both sides share.
 */
#include "src/capture/link/live_video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "src/capture/link/annexb.h"

namespace corvel::capture {

using Codec = LiveVideoEncoder::Codec;

// Owns the FFmpeg objects, each of which may still be null, so a session abandoned halfway through
// its setup frees just what it got.
struct LiveVideoDecoder::Session {
  Codec codec;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* sws = nullptr;
  ~Session() {
    if (context) avcodec_free_context(&context);
    if (packet) av_packet_free(&packet);
    if (frame) av_frame_free(&frame);
    if (sws) sws_freeContext(sws);
  }
};

namespace {

// Reads a big-endian length; the caller must have checked that four bytes remain. Bytes 00 00 01
// 04 give 260. Widening before the shift keeps a top byte of 128 or more out of the sign bit of an
// int.
std::uint32_t readLength(core::ByteView s, std::size_t at) {
  return (std::uint32_t{s[at]} << 24) | (std::uint32_t{s[at + 1]} << 16) | (std::uint32_t{s[at + 2]} << 8) |
         std::uint32_t{s[at + 3]};
}

// Length-prefixed units to Annex B; none when a length is 0 or runs past the end.
std::optional<core::Bytes> toAnnexB(core::ByteView data) {
  core::Bytes out;
  out.reserve(data.size() + 16);
  std::size_t i = 0;
  while (i < data.size()) {
    if (i + 4 > data.size()) return std::nullopt;
    const std::uint32_t n = readLength(data, i);
    if (n == 0 || i + 4 + n > data.size()) return std::nullopt;
    annexb::appendStartCoded(out, data.subspan(i + 4, n));
    i += 4 + n;
  }
  return out;
}

}  // namespace

std::optional<LiveVideoDecoder::Keyframe> LiveVideoDecoder::parseKeyframe(core::ByteView sample) {
  // Byte 0 is the codec and is checked before the cast below; the units start at byte 1.
  if (sample.empty() || sample[0] > 1) return std::nullopt;
  Keyframe k{static_cast<Codec>(sample[0]), {}, {}};
  const bool hevc = k.codec == Codec::hevc;
  std::size_t i = 1;
  std::optional<std::size_t> pictureStart;
  while (i < sample.size()) {
    if (i + 4 > sample.size()) return std::nullopt;
    const std::uint32_t n = readLength(sample, i);
    // Refusing length 0 also guarantees that unit[0] below exists.
    if (n == 0 || i + 4 + n > sample.size()) return std::nullopt;
    const auto unit = sample.subspan(i + 4, n);
    if (!pictureStart && annexb::isParameterSet(hevc, unit[0])) {
      k.parameterSets.emplace_back(unit.begin(), unit.end());
    } else if (!pictureStart) {
      // Marks the length field, not the unit's first byte, so that picture stays length-prefixed
      // for toAnnexB. With sets of 10 and 4 bytes, the units start at 1, 15 and 23, and the
      // picture starts at 23. Parameter sets after this point stay inside the picture.
      pictureStart = i;
    }
    i += 4 + n;
  }
  // HEVC needs a VPS, SPS and PPS; H.264 needs only the last two.
  if (k.parameterSets.size() < (hevc ? 3u : 2u) || !pictureStart) return std::nullopt;
  k.picture.assign(sample.begin() + static_cast<long>(*pictureStart), sample.end());
  return k;
}

LiveVideoDecoder::LiveVideoDecoder(OnFrame onFrame) : onFrame_(std::move(onFrame)) {}

LiveVideoDecoder::~LiveVideoDecoder() { invalidate(); }

void LiveVideoDecoder::invalidate() {
  // Runs behind the work already queued, so no decode is using the session when it is freed.
  output_.sync([this] { session_.reset(); });
  // With no codec known, the next key frame counts as a change of codec and opens a new session.
  codec_.reset();
  parameterSets_.clear();
  waitingForKeyframe_ = true;
}

void LiveVideoDecoder::decode(const core::VideoPacket& packet) {
  core::Bytes stream;
  std::optional<Codec> newCodec;
  if (packet.isKeyframe) {
    auto k = parseKeyframe(packet.sample);
    if (!k) return;
    if (!codec_ || *codec_ != k->codec) newCodec = k->codec;
    codec_ = k->codec;
    parameterSets_ = k->parameterSets;
    // The sets go in front of the picture in the stream itself, since the FFmpeg context is opened
    // without any.
    for (const auto& ps : k->parameterSets) annexb::appendStartCoded(stream, ps);
    auto picture = toAnnexB(k->picture);
    if (!picture) return;
    stream.insert(stream.end(), picture->begin(), picture->end());
    waitingForKeyframe_ = false;
  } else {
    if (!codec_ || waitingForKeyframe_) return;
    auto picture = toAnnexB(packet.sample);
    if (!picture) return;
    stream = std::move(*picture);
  }
  // A decoder that falls behind skips to the next key frame instead of queueing.
  if (inFlight_->load() >= maxInFlight) {
    // Later packets build on the dropped one, so they have to wait as well, even if the dropped
    // one was a key frame.
    waitingForKeyframe_ = true;
    return;
  }
  // Counts queued and running packets alike: with 8 of them pending, the next is dropped. The
  // matching decrement follows decodeOnOutput, so its early returns are counted off too.
  ++*inFlight_;
  output_.async([this, stream = std::move(stream), pts = packet.pts, newCodec]() mutable {
    decodeOnOutput(std::move(stream), pts, newCodec);
    --*inFlight_;
  });
}

void LiveVideoDecoder::decodeOnOutput(core::Bytes annexB, std::int64_t pts, std::optional<Codec> newCodec) {
  if (newCodec || !session_) {
    if (!newCodec && !session_) return;
    session_.reset();
    const Codec codec = newCodec ? *newCodec : Codec::h264;
    const AVCodec* decoder = avcodec_find_decoder(codec == Codec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder) return;
    auto session = std::make_unique<Session>();
    session->codec = codec;
    session->context = avcodec_alloc_context3(decoder);
    if (!session->context) return;
    // Low delay and a single thread keep FFmpeg from holding pictures back, as frame threading
    // would.
    session->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    session->context->thread_count = 1;
    if (avcodec_open2(session->context, decoder, nullptr) < 0) return;
    session->packet = av_packet_alloc();
    session->frame = av_frame_alloc();
    if (!session->packet || !session->frame) return;
    session_ = std::move(session);
  }
  AVPacket* p = session_->packet;
  // av_new_packet adds the zeroed padding that FFmpeg's parsers may read past the end, which the
  // plain byte vector lacks.
  if (av_new_packet(p, static_cast<int>(annexB.size())) < 0) return;
  std::copy(annexB.begin(), annexB.end(), p->data);
  p->pts = pts;
  const int sent = avcodec_send_packet(session_->context, p);
  av_packet_unref(p);
  if (sent < 0) return;
  // One packet can yield no picture or several, so the decoder is drained until it asks for more
  // input.
  while (avcodec_receive_frame(session_->context, session_->frame) == 0) {
    AVFrame* f = session_->frame;
    auto out = PixelBuffer::make(PixelBuffer::Format::bgra, f->width, f->height);
    // Size and format come from each decoded frame, so a change in mid-stream rebuilds the
    // converter.
    session_->sws = sws_getCachedContext(session_->sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                         f->width, f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                         nullptr);
    if (session_->sws) {
      std::uint8_t* dst[4] = {out->planes[0].data(), nullptr, nullptr, nullptr};
      int dstStride[4] = {out->strides[0], 0, 0, 0};
      sws_scale(session_->sws, f->data, f->linesize, 0, f->height, dst, dstStride);
      // Runs inside the counted work, so a slow receiver also leads to dropped packets.
      if (onFrame_) onFrame_(std::move(out));
    }
    av_frame_unref(f);
  }
}

}  // namespace corvel::capture
