/*
 * Decodes the audio stream of a media file into planar float frames, handed out in blocks of the
 * caller's size. The constructor opens container, decoder and sample-type converter in that order.
 * Each read() then has fill() pull packets through them into a queue with one plane per channel,
 * and copies from its front. A decoding error is kept until the queued frames are delivered. The
 * running position then tells endedShort() how much of the announced length is missing.
 */
#include "voxlet/shared/audio_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace voxlet {
namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// Owns the FFmpeg objects. All pointers start null and the free functions accept that, so the
// destructor also cleans up when the AudioFile constructor throws halfway.
struct AudioFile::State {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int streamIndex = -1;
  // Set once the container has no more packets. The decoder may still hold delayed frames then,
  // and decodeDone follows when those are out.
  bool demuxDone = false;
  // Frames at the stream's start to drop (priming before time 0).
  int64_t leading = 0;
  bool decodeDone = false;
  // The read error met while filling; thrown once the frames decoded before
  // it have been delivered.
  std::exception_ptr error;
  // Decoded planar samples not yet delivered.
  std::vector<std::vector<float>> fifo;
  size_t fifoStart = 0;
  std::vector<float*> planes;

  // All planes have the same length between reads, so the first speaks for all: 5000 frames with
  // fifoStart at 2000 leave 3000.
  size_t available() const { return fifo.empty() ? 0 : fifo[0].size() - fifoStart; }

  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

AudioFile::AudioFile(const std::filesystem::path& path) : state_(std::make_unique<State>()), path_(path) {
  auto fail = [&](const std::string& why) {
    throw AudioFileError(AudioFileError::Kind::openFailed, "Cannot open audio file " + path.string() + ": " + why);
  };
  State& s = *state_;
  int rc = avformat_open_input(&s.format, path.c_str(), nullptr, nullptr);
  if (rc < 0) fail(avError(rc));
  rc = avformat_find_stream_info(s.format, nullptr);
  if (rc < 0) fail(avError(rc));
  const AVCodec* decoder = nullptr;
  s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s.streamIndex < 0 || !decoder) fail("no audio stream");
  AVStream* stream = s.format->streams[s.streamIndex];
  s.codec = avcodec_alloc_context3(decoder);
  if (!s.codec) fail("out of memory");
  rc = avcodec_parameters_to_context(s.codec, stream->codecpar);
  if (rc < 0) fail(avError(rc));
  rc = avcodec_open2(s.codec, decoder, nullptr);
  if (rc < 0) fail(avError(rc));
  int channels = s.codec->ch_layout.nb_channels;
  // fill() and read() use fifo[0] without a check, so a stream without channels has to be refused
  // here.
  if (channels <= 0 || s.codec->sample_rate <= 0) fail("no channels or sample rate");
  AVChannelLayout layout{};
  // Some files give only a channel count. The converter needs a real layout, so the usual one for
  // that count is used, such as stereo for 2.
  if (s.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&layout, channels);
  else
    av_channel_layout_copy(&layout, &s.codec->ch_layout);
  // Same layout and rate on both sides: the resampler only changes the sample type.
  rc = swr_alloc_set_opts2(&s.swr, &layout, AV_SAMPLE_FMT_FLTP, s.codec->sample_rate, &layout, s.codec->sample_fmt,
                           s.codec->sample_rate, 0, nullptr);
  // Released before the result is checked, so the failing path does not leak it.
  av_channel_layout_uninit(&layout);
  if (rc < 0 || swr_init(s.swr) < 0) fail("unsupported sample format");
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) fail("out of memory");
  s.fifo.assign(static_cast<size_t>(channels), {});
  // Room for the compaction threshold plus a large read, so planes never regrow.
  for (auto& plane : s.fifo) plane.reserve((1u << 18) + (1u << 17));
  s.planes.resize(static_cast<size_t>(channels));

  format_ = AudioFormat{CommonFormat::pcmFloat32, static_cast<double>(s.codec->sample_rate),
                        static_cast<uint32_t>(channels), false};
  // Durations become frames at the file's rate: 180000 ticks of 1/90000 s at 44100 Hz make 88200.
  // The container's own duration, in microseconds, is the fallback, and with neither the length
  // stays 0.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    length_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, s.codec->sample_rate});
  } else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
    length_ = av_rescale(s.format->duration, s.codec->sample_rate, AV_TIME_BASE);
  }
  // Encoder priming that the container marks only by a negative start (as
  // fragmented MPEG-4 does) is not part of the audio.
  if (stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0) {
    // A start of -1024 ticks of 1/48000 s at 48 kHz drops 1024 frames, and an announced 480000
    // becomes 478976.
    s.leading = av_rescale_q(-stream->start_time, stream->time_base, AVRational{1, s.codec->sample_rate});
    length_ = std::max<int64_t>(0, length_ - s.leading);
  }
}

// Defined here because unique_ptr can delete State only where the type is complete.
AudioFile::~AudioFile() = default;

void AudioFile::fill(size_t frames) {
  State& s = *state_;
  auto readError = [&](int code) {
    throw AudioFileError(AudioFileError::Kind::readFailed,
                         "Audio read failed in " + path_.string() + " after " + std::to_string(position_ + static_cast<int64_t>(s.available())) +
                             " frames: " + avError(code));
  };
  // Finished frames are taken before new input is sent, so the decoder has room for the next
  // packet. After an error the loop no longer runs.
  while (s.available() < frames && !s.decodeDone && !s.error) {
    int rc = avcodec_receive_frame(s.codec, s.frame);
    if (rc == 0) {
      int n = s.frame->nb_samples;
      int skip = 0;
      if (s.leading > 0) {
        // Priming can span frames: with 1500 to drop and frames of 1024, the first goes whole and
        // the second loses 476.
        skip = static_cast<int>(std::min<int64_t>(s.leading, n));
        s.leading -= skip;
      }
      if (n > skip) {
        size_t start = s.fifo[0].size();
        for (size_t c = 0; c < s.fifo.size(); ++c) {
          s.fifo[c].resize(start + static_cast<size_t>(n));
          // Taken after the resize, which may move the plane's storage.
          s.planes[c] = s.fifo[c].data() + start;
        }
        int got = swr_convert(s.swr, reinterpret_cast<uint8_t**>(s.planes.data()), n,
                              const_cast<const uint8_t**>(s.frame->extended_data), n);
        if (got < 0) readError(got);
        for (size_t c = 0; c < s.fifo.size(); ++c) {
          auto& plane = s.fifo[c];
          if (skip > 0) plane.erase(plane.begin() + static_cast<long>(start), plane.begin() + static_cast<long>(start) + skip);
          // Cuts the plane to what was really converted: 1024 frames less 476 skipped leave 548.
          plane.resize(start + static_cast<size_t>(got - skip));
        }
      }
      av_frame_unref(s.frame);
      continue;
    }
    if (rc == AVERROR_EOF) {
      s.decodeDone = true;
      break;
    }
    if (rc != AVERROR(EAGAIN)) readError(rc);
    // The decoder wants more input.
    if (s.demuxDone) {
      // After the flush below a decoder should give frames or the end, so a request for more input
      // is an error.
      readError(AVERROR_BUG);
    }
    rc = av_read_frame(s.format, s.packet);
    if (rc == AVERROR_EOF) {
      s.demuxDone = true;
      // The null packet tells the decoder to give out the frames it still holds.
      avcodec_send_packet(s.codec, nullptr);
      continue;
    }
    if (rc < 0) readError(rc);
    if (s.packet->stream_index == s.streamIndex) {
      int sent = avcodec_send_packet(s.codec, s.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        av_packet_unref(s.packet);
        readError(sent);
      }
    }
    av_packet_unref(s.packet);
  }
}

void AudioFile::read(AudioPCMBuffer& buffer, uint32_t frames) {
  frames = std::min(frames, buffer.frameCapacity());
  State& s = *state_;
  auto out = buffer.floatChannelData();
  if (buffer.format().commonFormat != CommonFormat::pcmFloat32 || buffer.format().interleaved ||
      out.size() != s.fifo.size())
    throw AudioFileError(AudioFileError::Kind::readFailed, "Buffer is not in the file's processing format");
  try {
    fill(frames);
  } catch (const AudioFileError&) {
    // Frames decoded before a damaged spot are still good audio: deliver
    // them first and report the error on the read that finds nothing else.
    s.error = std::current_exception();
  }
  // Thrown only with the queue empty. The stored error stays, so later reads throw it again.
  if (s.available() == 0 && s.error) std::rethrow_exception(s.error);
  size_t n = std::min<size_t>(frames, s.available());
  for (size_t c = 0; c < s.fifo.size(); ++c) std::memcpy(out[c], s.fifo[c].data() + s.fifoStart, n * sizeof(float));
  s.fifoStart += n;
  // An emptied queue is reset without moving samples. Otherwise the delivered part is erased only
  // past 262144 frames, so the remainder is not shifted on every read.
  if (s.fifoStart == s.fifo[0].size()) {
    for (auto& plane : s.fifo) plane.clear();
    s.fifoStart = 0;
  } else if (s.fifoStart > (1u << 18)) {
    for (auto& plane : s.fifo) plane.erase(plane.begin(), plane.begin() + static_cast<long>(s.fifoStart));
    s.fifoStart = 0;
  }
  buffer.setFrameLength(static_cast<uint32_t>(n));
  position_ += static_cast<int64_t>(n);
}

std::optional<std::string> AudioFile::endedShort() const {
  // With 480000 frames announced at 48 kHz, stopping at 240000 is reported, while stopping at
  // 440000 is within the allowed second. An unknown length gives no report.
  if (length_ <= 0 || static_cast<double>(length_ - position_) <= format_.sampleRate) return std::nullopt;
  return "the audio of " + path_.string() + " ended " + std::to_string(length_ - position_) +
         " frames before the length its container announces";
}

std::string cutShortNote(const std::filesystem::path& file, const std::string& why, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return "Audio file " + file.string() + " was cut short (" + why + "); using the first " + text + " s";
}

}  // namespace voxlet
