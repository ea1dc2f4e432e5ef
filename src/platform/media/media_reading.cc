#include "src/platform/media/media_reading.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "src/platform/media/media_output.h"

namespace corvel::platform {
namespace {

struct Reader {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Reader() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    if (format) avformat_close_input(&format);
  }
};

}  // namespace

MediaReading readMedia(const std::filesystem::path& path, double hole) {
  MediaReading out;
  Reader r;
  if (!r.packet || !r.frame) {
    out.problem = "no memory to read it";
    return out;
  }
  if (const int rc = avformat_open_input(&r.format, path.c_str(), nullptr, nullptr); rc < 0) {
    out.problem = "it can't be opened (" + media::avError(rc) + ")";
    return out;
  }
  if (const int rc = avformat_find_stream_info(r.format, nullptr); rc < 0) {
    out.problem = "it can't be read (" + media::avError(rc) + ")";
    return out;
  }
  int index = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) index = av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) {
    out.problem = "it holds no sound or picture";
    return out;
  }
  AVStream* stream = r.format->streams[index];
  const bool movie = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  r.decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!r.decoder || avcodec_parameters_to_context(r.decoder, stream->codecpar) < 0) {
    out.problem = "its stream has no decoder here";
    return out;
  }
  r.decoder->pkt_timebase = stream->time_base;
  r.decoder->thread_count = 1;
  // Any damage the decoder notices is an error, not a concealed picture.
  r.decoder->err_recognition |= AV_EF_EXPLODE;
  if (movie) r.decoder->skip_loop_filter = AVDISCARD_ALL;
  if (const int rc = avcodec_open2(r.decoder, codec, nullptr); rc < 0) {
    out.problem = "its stream can't be decoded (" + media::avError(rc) + ")";
    return out;
  }
  out.opened = true;
  const double unit = av_q2d(stream->time_base);
  std::optional<double> origin;  // a movie's first picture
  std::vector<double> pictures;  // a movie's picture times
  double lastEnd = 0;
  int errors = 0;
  double firstError = -1;
  const auto take = [&] {
    for (;;) {
      const int rc = avcodec_receive_frame(r.decoder, r.frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) {
        if (errors++ == 0) firstError = lastEnd;
        return;
      }
      if (r.frame->decode_error_flags != 0 || (r.frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        if (errors++ == 0) firstError = lastEnd;
      }
      const std::int64_t ts = r.frame->best_effort_timestamp;
      double at = ts == AV_NOPTS_VALUE ? lastEnd : static_cast<double>(ts) * unit;
      double length = 0;
      if (movie) {
        // A movie's pictures last until the next one in its index, however
        // far: their own length is the movie's usual interval, found below.
        if (!origin) origin = at;
        at -= *origin;
        pictures.push_back(at);
      } else if (r.frame->sample_rate > 0) {
        length = static_cast<double>(r.frame->nb_samples) / r.frame->sample_rate;
      }
      ++out.frames;
      lastEnd = std::max(lastEnd, at + length);
      av_frame_unref(r.frame);
    }
  };
  int rc = 0;
  while ((rc = av_read_frame(r.format, r.packet)) >= 0) {
    if (r.packet->stream_index == index) {
      if ((r.packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || avcodec_send_packet(r.decoder, r.packet) < 0) {
        if (errors++ == 0) firstError = lastEnd;
      }
      take();
    }
    av_packet_unref(r.packet);
  }
  if (rc != AVERROR_EOF) out.problem = "it can't be read past " + std::to_string(lastEnd) + " s (" + media::avError(rc) + ")";
  avcodec_send_packet(r.decoder, nullptr);
  take();
  out.end = lastEnd;
  if (movie && !pictures.empty()) {
    std::sort(pictures.begin(), pictures.end());
    std::vector<double> steps;
    for (std::size_t i = 1; i < pictures.size(); ++i) steps.push_back(pictures[i] - pictures[i - 1]);
    double interval = 0;
    if (!steps.empty()) {
      std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
      interval = steps[steps.size() / 2];
    } else if (const AVRational rate = stream->avg_frame_rate; rate.num > 0 && rate.den > 0) {
      interval = av_q2d(av_inv_q(rate));
    }
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      const double from = pictures[i - 1] + interval;
      if (pictures[i] - from > hole) out.holes.emplace_back(from, pictures[i]);
    }
    out.end = pictures.back() + interval;
  }
  if (errors > 0 && out.problem.empty()) {
    char where[32];
    std::snprintf(where, sizeof where, "%.1f", std::max(firstError, 0.0));
    out.problem = std::to_string(errors) + (errors == 1 ? " frame" : " frames") + " from " + where +
                  " s on can't be decoded";
  }
  if (out.frames == 0 && out.problem.empty()) out.problem = "it holds no frame";
  return out;
}

}  // namespace corvel::platform
