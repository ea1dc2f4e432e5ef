/*
 * Decodes the first picture of a file with FFmpeg and hands it back either as RGBA pixels or as a
 * JPEG held in memory. Both paths start in decodeFirst and pass its frame through scaled, which
 * changes size and pixel format in one step; the JPEG path then sends that single frame through an
 * encoder. FFmpeg objects are owned by unique_ptrs with the deleters below, so a PhotoError thrown
 * midway still releases them. Calls share no state.
 */
#include "src/app/flows/photo_image.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace corvel::app::PhotoFiles {
namespace {

// The FFmpeg function takes the address of a pointer and nulls it, which here affects only the
// deleter's own parameter.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

// The first picture of the file, decoded.
Frame decodeFirst(const std::filesystem::path& file) {
  AVFormatContext* raw = nullptr;
  // A failed open leaves no context behind, so ownership is taken only once it has succeeded.
  if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) throw PhotoError();
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) throw PhotoError();
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) throw PhotoError();
  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    throw PhotoError();
  }
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  bool flushed = false;
  while (true) {
    // Asking for a frame before feeding input lets the decoder say when it needs more, which it
    // does with EAGAIN. When reading ends, a null packet switches it to draining, so a picture it
    // was holding back still comes out. EAGAIN after that, or another error at any time, means
    // there is no picture.
    const int received = avcodec_receive_frame(codec.get(), frame.get());
    if (received == 0) break;
    if (received != AVERROR(EAGAIN) || flushed) throw PhotoError();
    if (av_read_frame(format.get(), packet.get()) < 0) {
      avcodec_send_packet(codec.get(), nullptr);
      flushed = true;
      continue;
    }
    if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
    // Each read hands over a new packet reference, so it is released here even when the packet
    // belongs to another stream.
    av_packet_unref(packet.get());
  }
  if (frame->width <= 0 || frame->height <= 0) throw PhotoError();
  return frame;
}

Frame scaled(const AVFrame& source, int width, int height, AVPixelFormat format) {
  std::unique_ptr<SwsContext, ScalerFreer> scaler(
      sws_getContext(source.width, source.height, static_cast<AVPixelFormat>(source.format), width, height, format,
                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
  Frame out(av_frame_alloc());
  if (!scaler || !out) throw PhotoError();
  out->width = width;
  out->height = height;
  out->format = format;
  // The buffer is sized from the width, height and format, so those must be set first.
  if (av_frame_get_buffer(out.get(), 0) < 0) throw PhotoError();
  sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, out->data, out->linesize);
  return out;
}

}  // namespace

std::pair<int, int> scaledSize(int width, int height, int longest) {
  // With `longest` 640, 4000 x 3000 gives a factor of 0.16 and 640 x 480, while 300 x 200 is
  // capped at 1.0 and stays as it is. A very thin picture can lose a side: 5000 x 2 becomes 640 x
  // 0, which smallJPEG rejects.
  const double s = std::min(static_cast<double>(longest) / std::max(width, height), 1.0);
  return {static_cast<int>(std::lround(s * width)), static_cast<int>(std::lround(s * height))};
}

PhotoImage read(const std::filesystem::path& file) {
  const auto frame = decodeFirst(file);
  const auto rgba = scaled(*frame, frame->width, frame->height, AV_PIX_FMT_RGBA);
  PhotoImage image{frame->width, frame->height, {}};
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // FFmpeg may pad its rows, so they are copied one at a time: the source advances by linesize,
  // the target by exactly four bytes a pixel.
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(rgba->data[0] + static_cast<std::ptrdiff_t>(y) * rgba->linesize[0], image.width * 4,
                image.rgba.begin() + static_cast<std::ptrdiff_t>(y) * image.width * 4);
  }
  return image;
}

std::string smallJPEG(const std::filesystem::path& file, int longest, int qscale) {
  const auto frame = decodeFirst(file);
  const auto [width, height] = scaledSize(frame->width, frame->height, longest);
  if (width <= 0 || height <= 0) throw PhotoError();
  auto picture = scaled(*frame, width, height, AV_PIX_FMT_YUVJ444P);
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (encoder == nullptr) throw PhotoError();
  std::unique_ptr<AVCodecContext, CodecFreer> codec(avcodec_alloc_context3(encoder));
  codec->width = width;
  codec->height = height;
  codec->pix_fmt = AV_PIX_FMT_YUVJ444P;
  codec->time_base = AVRational{1, 1};
  codec->color_range = AVCOL_RANGE_JPEG;
  // A fixed quality near the top of the scale: small files, no visible blocks.
  codec->flags |= AV_CODEC_FLAG_QSCALE;
  // FFmpeg states quality in lambda units, hence the factor on the quantiser; the frame is given
  // the same value below.
  codec->global_quality = FF_QP2LAMBDA * qscale;
  if (avcodec_open2(codec.get(), encoder, nullptr) < 0) throw PhotoError();
  picture->quality = codec->global_quality;
  picture->pts = 0;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  // The null frame tells the encoder that no more pictures follow, so it must release the packet
  // for the only one.
  if (avcodec_send_frame(codec.get(), picture.get()) < 0 || avcodec_send_frame(codec.get(), nullptr) < 0 ||
      avcodec_receive_packet(codec.get(), packet.get()) < 0) {
    throw PhotoError();
  }
  return std::string(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
}

}  // namespace corvel::app::PhotoFiles
