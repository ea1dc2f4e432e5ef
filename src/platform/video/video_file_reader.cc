/*
 * Decodes a movie through a pull loop: next() asks fill() for an item, fill() reads packets and
 * sends each to its track's decoder, and drain() turns the decoded frames into items on a shared
 * queue. The constructor opens the container and decoders before anything else may run. One packet
 * and one frame are reused throughout, so each is emptied before it is filled again. At the end of
 * the file the decoders are flushed once for the frames they still hold, and seek() resets that
 * end state together with the queue.
 */
#include "src/platform/video/video_file_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <thread>

namespace corvel::platform {
namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

struct Decoder {
  AVCodecContext* context = nullptr;
  int stream = -1;
  bool flushed = false;  // the end-of-stream packet was sent

  // Freeing a null context does nothing, so a decoder that was never opened needs no check.
  ~Decoder() { avcodec_free_context(&context); }

  void open(AVStream* s, int index, const std::string& path, bool threads) {
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    if (!codec) throw VideoFileError(VideoFileError::Kind::cannotOpen, "No decoder for a track of " + path);
    context = avcodec_alloc_context3(codec);
    if (!context || avcodec_parameters_to_context(context, s->codecpar) < 0) {
      throw VideoFileError(VideoFileError::Kind::cannotOpen, "Cannot decode " + path);
    }
    // The codec parameters carry no time base, so the decoder has to be told the unit of the
    // packets' timestamps separately.
    context->pkt_timebase = s->time_base;
    if (threads) {
      // A few threads keep 1080p decoding ahead of real time without taking
      // every core of a machine that is also recording.
      context->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    }
    const int rc = avcodec_open2(context, codec, nullptr);
    if (rc < 0) throw VideoFileError(VideoFileError::Kind::cannotOpen, "Cannot decode " + path + ": " + avError(rc));
    stream = index;
  }
};

}  // namespace

// Owns every FFmpeg object of the reader. Its pointers start null and the cleanup accepts null, so
// a constructor that throws half-way still releases what it had opened.
struct VideoFileReader::State {
  std::string path;
  AVFormatContext* format = nullptr;
  Decoder video;
  Decoder audio;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::deque<Item> ready;
  bool demuxEnded = false;
  double startTime = 0;  // seconds subtracted from every timestamp

  ~State() {
    sws_freeContext(scaler);
    swr_free(&resampler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    if (format) avformat_close_input(&format);
  }

  // Converts a stream timestamp to movie time. With a base of 1/90000 and a start time of 0.5 s,
  // pts 90000 gives 1.0 - 0.5 = 0.5 s. A frame without a timestamp gets 0.
  double seconds(std::int64_t pts, AVRational base) const {
    if (pts == AV_NOPTS_VALUE) return 0;
    return static_cast<double>(pts) * av_q2d(base) - startTime;
  }

  void videoItem() {
    const int w = frame->width, h = frame->height;
    if (w <= 0 || h <= 0) return;
    // Reuses the scaler while size and pixel format stay the same and replaces it when they
    // change, so a track may switch format part-way. Source and target sizes are equal: only the
    // pixel format is converted.
    scaler = sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot convert the pictures of " + path);
    std::uint8_t* pixels = nullptr;
    Item item;
    item.frame = VideoFrame::allocate(w, h, &pixels);
    std::uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {item.frame.stride, 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, h, dst, dstStride);
    item.isVideo = true;
    item.time = seconds(frame->best_effort_timestamp, format->streams[video.stream]->time_base);
    ready.push_back(std::move(item));
  }

  void audioItem() {
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->nb_samples <= 0 || frame->sample_rate <= 0) return;
    if (!resampler) {
      // Rate and channel layout are the same on both sides, so this only turns the decoder's
      // sample format, often planar, into interleaved floats.
      if (swr_alloc_set_opts2(&resampler, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(resampler) < 0) {
        throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot convert the sound of " + path);
      }
    }
    Item item;
    item.isVideo = false;
    item.channels = channels;
    item.sampleRate = frame->sample_rate;
    // One float per channel and sample: 1024 stereo samples need 2048 floats. The vector is cut to
    // what was really converted afterwards.
    item.samples.resize(static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels));
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(item.samples.data())};
    const int got = swr_convert(resampler, out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got < 0) throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot convert the sound of " + path);
    item.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels));
    item.time = seconds(frame->best_effort_timestamp, format->streams[audio.stream]->time_base);
    if (!item.samples.empty()) ready.push_back(std::move(item));
  }

  // Takes every frame the decoder has ready.
  void drain(Decoder& d) {
    // One packet may yield no frame or several, so frames are taken until the decoder wants more
    // input (EAGAIN) or has given its last (EOF). Both are normal ends here, not errors.
    for (;;) {
      const int rc = avcodec_receive_frame(d.context, frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot decode " + path + ": " + avError(rc));
      if (&d == &video) {
        videoItem();
      } else {
        audioItem();
      }
      av_frame_unref(frame);
    }
  }

  // Feeds one packet and queues whatever comes out; a null packet starts the flush at the end of
  // the stream.
  void send(Decoder& d, const AVPacket* p) {
    int rc = avcodec_send_packet(d.context, p);
    // The decoder refuses input while its output is full and has not taken the packet, so the same
    // packet is sent again after draining.
    if (rc == AVERROR(EAGAIN)) {
      drain(d);
      rc = avcodec_send_packet(d.context, p);
    }
    // A damaged packet is skipped as players skip it; the end is handled by drain.
    if (rc < 0 && rc != AVERROR_EOF && rc != AVERROR_INVALIDDATA) {
      throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot decode " + path + ": " + avError(rc));
    }
    drain(d);
  }

  // Reads packets until an item is ready or everything was decoded.
  void fill() {
    // A packet can leave the queue empty, because decoders hold frames back for reordering or the
    // packet belongs to neither track, so reading goes on until something is queued.
    while (ready.empty()) {
      if (demuxEnded) {
        for (Decoder* d : {&video, &audio}) {
          if (d->context && !d->flushed) {
            // Marked before sending, so the flush happens once per decoder. Later calls at the end
            // find nothing to do and leave the queue empty, which next() reports as the end.
            d->flushed = true;
            send(*d, nullptr);
          }
        }
        return;
      }
      const int rc = av_read_frame(format, packet);
      if (rc == AVERROR_EOF) {
        demuxEnded = true;
        continue;
      }
      if (rc < 0) throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot read " + path + ": " + avError(rc));
      if (packet->stream_index == video.stream) {
        send(video, packet);
      } else if (audio.context && packet->stream_index == audio.stream) {
        send(audio, packet);
      }
      // Each packet read holds a reference to its data, released here before the next read.
      av_packet_unref(packet);
    }
  }
};

VideoFileReader::VideoFileReader(const std::filesystem::path& path, bool withAudio)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path.string();
  int rc = avformat_open_input(&s.format, path.c_str(), nullptr, nullptr);
  if (rc < 0) throw VideoFileError(VideoFileError::Kind::cannotOpen, "Cannot open " + s.path + ": " + avError(rc));
  rc = avformat_find_stream_info(s.format, nullptr);
  if (rc < 0) throw VideoFileError(VideoFileError::Kind::cannotOpen, "Cannot read " + s.path + ": " + avError(rc));
  const int v = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0) throw VideoFileError(VideoFileError::Kind::noVideo, s.path + " has no video track");
  s.video.open(s.format->streams[v], v, s.path, true);
  if (withAudio) {
    // Passing the video stream prefers sound that belongs with it. A file without sound is no
    // error: the audio context stays null, which is what hasAudio() tests.
    const int a = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, v, nullptr, 0);
    if (a >= 0) s.audio.open(s.format->streams[a], a, s.path, false);
  }
  // Tracks nobody decodes are dropped by the demuxer. An unopened audio decoder keeps stream -1,
  // which matches no index.
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    const bool used = static_cast<int>(i) == s.video.stream || static_cast<int>(i) == s.audio.stream;
    s.format->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  // The container's start time is in microseconds (AV_TIME_BASE units): 500000 becomes 0.5 s.
  s.startTime = s.format->start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(s.format->start_time) / AV_TIME_BASE;
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) throw VideoFileError(VideoFileError::Kind::cannotOpen, "No memory to read " + s.path);
}

// Defined here because unique_ptr can destroy State only where the type is complete.
VideoFileReader::~VideoFileReader() = default;

int VideoFileReader::width() const { return state_->video.context->width; }
int VideoFileReader::height() const { return state_->video.context->height; }

double VideoFileReader::nominalFrameRate() const {
  const AVStream* s = state_->format->streams[state_->video.stream];
  // The base rate first: a recording that skipped frames has a lower average
  // rate, but its frames still last one base-rate period each.
  for (AVRational r : {s->r_frame_rate, s->avg_frame_rate}) {
    // Implausible rates are passed over: a base rate of 90000/1 is above 240, so an average of
    // 30000/1001 would be returned instead, about 29.97.
    if (r.num > 0 && r.den > 0 && av_q2d(r) <= 240) return av_q2d(r);
  }
  return 0;
}

double VideoFileReader::duration() const {
  const auto d = state_->format->duration;
  return d == AV_NOPTS_VALUE || d <= 0 ? 0 : static_cast<double>(d) / AV_TIME_BASE;
}

bool VideoFileReader::hasAudio() const { return state_->audio.context != nullptr; }
int VideoFileReader::audioChannels() const { return hasAudio() ? state_->audio.context->ch_layout.nb_channels : 0; }
double VideoFileReader::audioSampleRate() const { return hasAudio() ? state_->audio.context->sample_rate : 0; }

std::optional<VideoFileReader::Item> VideoFileReader::next() {
  State& s = *state_;
  s.fill();
  if (s.ready.empty()) return std::nullopt;
  Item item = std::move(s.ready.front());
  s.ready.pop_front();
  return item;
}

void VideoFileReader::seek(double seconds) {
  State& s = *state_;
  const AVStream* stream = s.format->streams[s.video.stream];
  const double target = std::max(0.0, seconds) + s.startTime;
  // Back from movie time to the stream's own units: 5.5 s with a start time of 0.5 s and a base of
  // 1/600 gives 3600. Rounding down keeps the request from landing past the target.
  const auto ts = static_cast<std::int64_t>(std::floor(target / av_q2d(stream->time_base)));
  const int rc = av_seek_frame(s.format, s.video.stream, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) throw VideoFileError(VideoFileError::Kind::cannotRead, "Cannot seek in " + s.path + ": " + avError(rc));
  // The decoders still hold frames and references from the old position. Flushing drops them and
  // also lets a decoder that had reached its end accept packets again.
  for (Decoder* d : {&s.video, &s.audio}) {
    if (d->context) {
      avcodec_flush_buffers(d->context);
      d->flushed = false;
    }
  }
  // Items queued before the jump would otherwise be returned first, with times from the old
  // position.
  s.ready.clear();
  s.demuxEnded = false;
}

}  // namespace corvel::platform
