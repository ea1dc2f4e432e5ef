/*
 * Turns one BGRA frame into a PNG file in three steps: swscale repacks the pixels as RGB24,
 * FFmpeg's encoder compresses them, and the packets go to the file. Each step needs the one
 * before, and a failure returns false at once. The file is opened only after the encoder has
 * accepted the picture, so an earlier failure leaves an existing file at that path untouched.
 */
#include "src/platform/video/png_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <fstream>
#include <memory>

namespace corvel::platform {

bool writePng(const VideoFrame& frame, const std::filesystem::path& path) {
  if (frame.empty()) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> encoder(avcodec_alloc_context3(codec),
                                                                      [](AVCodecContext* c) { avcodec_free_context(&c); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> picture(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  if (!encoder || !picture || !packet) return false;
  encoder->width = frame.width;
  encoder->height = frame.height;
  encoder->pix_fmt = AV_PIX_FMT_RGB24;
  // A single picture has no timing, but avcodec_open2 refuses a video encoder without a time base.
  encoder->time_base = AVRational{1, 1};
  if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return false;
  picture->format = AV_PIX_FMT_RGB24;
  picture->width = frame.width;
  picture->height = frame.height;
  // Needs the format and size set above. Rows may be padded beyond width * 3 bytes, which is why
  // sws_scale gets linesize.
  if (av_frame_get_buffer(picture.get(), 0) < 0) return false;
  SwsContext* scaler = sws_getContext(frame.width, frame.height, AV_PIX_FMT_BGRA, frame.width, frame.height,
                                      AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler) return false;
  const std::uint8_t* src[4] = {frame.data, nullptr, nullptr, nullptr};
  const int srcStride[4] = {frame.stride, 0, 0, 0};
  sws_scale(scaler, src, srcStride, 0, frame.height, picture->data, picture->linesize);
  sws_freeContext(scaler);
  // The null frame marks the end of input, so the loop below drains the encoder and then stops.
  if (avcodec_send_frame(encoder.get(), picture.get()) < 0 || avcodec_send_frame(encoder.get(), nullptr) < 0) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  bool wrote = false;
  while (avcodec_receive_packet(encoder.get(), packet.get()) >= 0) {
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    wrote = true;
    av_packet_unref(packet.get());
  }
  return wrote && static_cast<bool>(out);
}

}  // namespace corvel::platform
