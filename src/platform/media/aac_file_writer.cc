/*
 * Gathers float samples per channel into whole encoder frames, encodes them and passes the packets
 * to an FFmpeg muxer that writes through an Output and its sink. write() fills the pending
 * samples, encode() takes them from the front, and drainPackets() moves on what the encoder has
 * ready. Disk trouble shows in the sink either as an error, which write() and flush() throw, or as
 * a stall, which the owner sees through stalled() and clears with retry(). close() encodes the
 * rest, writes the trailer and has a fragmented file rewritten, or records why it stays as it is.
 */
#include "src/platform/media/aac_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "src/platform/media/media_output.h"

namespace corvel::platform {

using media::avError;
using media::Output;

struct AacFileWriter::State {
  std::filesystem::path path;
  const AVOutputFormat* format = nullptr;
  std::unique_ptr<Output> output;
  AVStream* stream = nullptr;
  AVCodecContext* encoder = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool fragmented = false;
  bool closed = false;
  int channels = 0;
  int frameSize = 1024;
  std::vector<std::vector<float>> pending;  // input waiting for a whole encoder frame
  // Counted in sample frames, because the encoder's time base is one over the sample rate.
  std::int64_t nextPts = 0;
  std::int64_t written = 0;
  std::shared_ptr<const KeptAsWritten> kept;
  std::int64_t framesKept = -1;  // a file cut back at close: the frames it holds

  // FFmpeg's free functions accept null, so this also cleans up after a constructor that threw
  // halfway.
  ~State() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
  }

  void check(int rc, const char* what) const {
    if (rc < 0) throw MediaFileError(std::string(what) + " " + path.string() + ": " + avError(rc));
  }

  void drainPackets() {
    for (;;) {
      const int rc = avcodec_receive_packet(encoder, packet);
      // EAGAIN means the encoder wants more input first; EOF comes once it has been drained after
      // the null frame in close().
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "Cannot encode");
      // The muxer may choose another time base for the stream when the header is written, so the
      // encoder's times cannot be passed on as they are.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int wrote = av_write_frame(output->context, packet);
      av_packet_unref(packet);
      check(wrote, "Cannot write");
    }
  }

  // Needs at least this many samples waiting in every channel, and no more than frameSize. Only
  // the last frame, sent from close(), may be shorter.
  void encode(std::size_t frames) {
    // The encoder may still hold a reference to the buffer of the previous frame; this gives the
    // frame a buffer of its own before it is overwritten.
    check(av_frame_make_writable(frame), "Cannot encode");
    frame->nb_samples = static_cast<int>(frames);
    for (int c = 0; c < channels; ++c) {
      std::copy_n(pending[static_cast<std::size_t>(c)].data(), frames, reinterpret_cast<float*>(frame->data[c]));
    }
    frame->pts = nextPts;
    nextPts += static_cast<std::int64_t>(frames);
    check(avcodec_send_frame(encoder, frame), "Cannot encode");
    // Dropped before draining, so a packet that cannot be written does not leave samples here that
    // the encoder already has.
    for (auto& p : pending) p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(frames));
    drainPackets();
  }

  // Passes on the encoder's priming length, so the rewritten file can mark those samples as not
  // being sound. A rewrite that returns an error is recorded through keep() and does not throw.
  void finish() {
    const int error = media::finishFragmented(
        path, format, [this](AVStream* target, int) { target->codecpar->initial_padding = encoder->initial_padding; },
        &output->sink.written);
    if (error != 0) keep(error);
  }

  // The file stays as written: what was handed to it vouches for it.
  void keep(int error) {
    // Moves the sums out of the sink, so this has to come after the last write. Other file types
    // leave kept null.
    if (fragmented) kept = std::make_shared<KeptAsWritten>(KeptAsWritten{error, std::move(output->sink.written)});
  }
};

AacFileWriter::AacFileWriter(const std::filesystem::path& path, double sampleRate, int channels, int bitRate)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.channels = channels;
  // Written as a negation so that a NaN sample rate is refused too.
  if (!(sampleRate > 0) || sampleRate > 192000 || channels < 1 || channels > 8 || bitRate <= 0) {
    throw MediaFileError("Cannot write " + path.string() + ": unsupported format (" + std::to_string(channels) +
                         " channels at " + std::to_string(sampleRate) + " Hz)");
  }
  s.format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!s.format) throw MediaFileError("Cannot write " + path.string() + ": unknown file type");
  s.fragmented = media::isMpeg4(s.format);

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) throw MediaFileError("No AAC encoder");
  s.encoder = avcodec_alloc_context3(codec);
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (!s.encoder || !s.frame || !s.packet) throw MediaFileError("No memory for the encoder");
  // Planar float has one plane per channel, which is what encode() copies into.
  s.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.encoder->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&s.encoder->ch_layout, channels);
  s.encoder->bit_rate = bitRate;
  s.encoder->time_base = AVRational{1, s.encoder->sample_rate};
  // Has to be set before avcodec_open2(), which then puts the codec's setup data where the stream
  // parameters are copied from.
  if (s.format->flags & AVFMT_GLOBALHEADER) s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The fast coder keeps nine live files well ahead of real time on one core.
  av_opt_set(s.encoder->priv_data, "aac_coder", "fast", 0);
  s.check(avcodec_open2(s.encoder, codec, nullptr), "Cannot encode");
  s.frameSize = s.encoder->frame_size > 0 ? s.encoder->frame_size : 1024;
  s.frame->format = AV_SAMPLE_FMT_FLTP;
  s.frame->sample_rate = s.encoder->sample_rate;
  s.check(av_channel_layout_copy(&s.frame->ch_layout, &s.encoder->ch_layout), "Cannot encode");
  s.frame->nb_samples = s.frameSize;
  s.check(av_frame_get_buffer(s.frame, 0), "Cannot encode");
  s.pending.assign(static_cast<std::size_t>(channels), {});

  // Made only after the encoder has opened, so settings the encoder refuses throw before this
  // point.
  s.output = std::make_unique<Output>(path, s.format);
  s.output->sink.holds = true;
  s.output->sink.gathers = true;
  s.output->sink.sums = s.fragmented;
  s.stream = avformat_new_stream(s.output->context, nullptr);
  if (!s.stream) throw MediaFileError("Cannot write " + path.string());
  s.check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder), "Cannot write");
  s.stream->time_base = s.encoder->time_base;
  AVDictionary* options = nullptr;
  if (s.fragmented) media::setFragmentOptions(&options, kFragmentSeconds);
  const int rc = avformat_write_header(s.output->context, &options);
  av_dict_free(&options);
  s.check(rc, "Cannot write");
  s.output->flushAndSync();
}

AacFileWriter::~AacFileWriter() {
  try {
    // An exception must not leave a destructor, so an owner that needs to know of a failure calls
    // close() itself.
    close();
  } catch (const std::exception&) {
    // The file keeps what reached it.
  }
}

const std::filesystem::path& AacFileWriter::path() const { return state_->path; }
bool AacFileWriter::stalled() const { return !state_->closed && state_->output->sink.stalled(); }
int AacFileWriter::stallError() const { return stalled() ? state_->output->sink.stall : 0; }

bool AacFileWriter::retry() {
  State& s = *state_;
  if (s.closed) return true;
  const bool clear = s.output->sink.retry();
  if (clear) s.output->flushAndSync();
  return clear;
}
std::int64_t AacFileWriter::framesWritten() const { return state_->written; }
std::shared_ptr<const KeptAsWritten> AacFileWriter::keptAsWritten() const { return state_->kept; }
std::int64_t AacFileWriter::framesInFile() const { return state_->framesKept >= 0 ? state_->framesKept : state_->written; }

namespace {

// The audio packets a file holds as its demuxer reads them; -1 when it cannot be read.
std::int64_t packetsIn(const std::filesystem::path& path) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return -1;
  std::int64_t count = 0;
  AVPacket* packet = av_packet_alloc();
  // Also skips the loop when no packet could be allocated, which gives a count of 0.
  while (packet && av_read_frame(input, packet) >= 0) {
    if (input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++count;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return count;
}

}  // namespace

int AacFileWriter::keepInPlace(bool& rewritten) {
  rewritten = false;
  State& s = *state_;
  if (s.closed) return 0;
  return s.output->sink.keepAt(s.path, rewritten);
}

void AacFileWriter::write(std::span<const float* const> channels, std::uint32_t frames, bool flush) {
  State& s = *state_;
  if (s.closed) return;
  // Checked before anything is appended: the channels in pending must stay equally long, since
  // pending[0] is used to measure them all.
  if (static_cast<int>(channels.size()) != s.channels) {
    throw MediaFileError("Cannot write " + s.path.string() + ": " + std::to_string(channels.size()) +
                         " channels given for " + std::to_string(s.channels));
  }
  for (int c = 0; c < s.channels; ++c) {
    auto& p = s.pending[static_cast<std::size_t>(c)];
    p.insert(p.end(), channels[static_cast<std::size_t>(c)], channels[static_cast<std::size_t>(c)] + frames);
  }
  // Counts samples as they are taken in, including those still waiting for a whole frame. With
  // 1024 to a frame, a first block of 4096 makes four frames, and 1000 more then wait in pending.
  s.written += frames;
  while (s.pending[0].size() >= static_cast<std::size_t>(s.frameSize)) s.encode(static_cast<std::size_t>(s.frameSize));
  if (flush) s.output->flushAndSync();
  // Looks at errors only; a stall does not throw here and is left for the owner to find through
  // stalled().
  if (s.output->sink.error != 0) {
    throw MediaFileError("Cannot write " + s.path.string() + ": " + std::strerror(s.output->sink.error));
  }
}

void AacFileWriter::flush() {
  State& s = *state_;
  if (s.closed) return;
  s.output->flushAndSync();
  if (s.output->sink.error != 0) {
    throw MediaFileError("Cannot write " + s.path.string() + ": " + std::strerror(s.output->sink.error));
  }
}

void AacFileWriter::close() {
  State& s = *state_;
  if (s.closed) return;
  // Set first, so that a close() that throws is not run again by the destructor. From here on
  // stalled() is false and write() does nothing.
  s.closed = true;
  std::string failure;
  try {
    while (!s.pending[0].empty()) s.encode(std::min(s.pending[0].size(), static_cast<std::size_t>(s.frameSize)));
    // The null frame tells the encoder that no more input comes, so that it gives up the packets
    // it still holds.
    s.check(avcodec_send_frame(s.encoder, nullptr), "Cannot encode");
    s.drainPackets();
    s.check(av_write_trailer(s.output->context), "Cannot finish");
    s.output->flushAndSync(true);
    if (s.output->sink.error != 0) failure = "Cannot write " + s.path.string() + ": " + std::strerror(s.output->sink.error);
  } catch (const MediaFileError& e) {
    // Held back rather than thrown on, because the stall handling and release() below must still
    // run.
    failure = e.what();
  }
  int why = s.output->sink.error;
  // One last try for the bytes that wait. If the disk takes them the file is finished as usual,
  // otherwise it is cut back.
  if (auto& sink = s.output->sink; sink.stalled() && !sink.retry()) {
    if (failure.empty()) failure = "Cannot write " + s.path.string() + ": " + std::strerror(sink.stall);
    why = sink.stall;
    sink.cutToWhole();
    s.output->release();
    // Each packet is one encoder frame, the first ones delayed by the
    // encoder's priming: what they hold of the sound handed over.
    const std::int64_t packets = packetsIn(s.path);
    // With 1024 to a frame and 1024 of priming, 100 packets hold 102400 - 1024 = 101376 frames.
    // The upper bound leaves out the filling of a short last frame, and an unreadable file (-1)
    // comes out as 0.
    s.framesKept = std::clamp<std::int64_t>(packets * s.frameSize - s.encoder->initial_padding, 0, s.written);
  }
  s.output->release();
  if (!failure.empty()) {
    // Cut back to its whole fragments, as its sums are.
    s.keep(why != 0 ? why : EIO);
    throw MediaFileError(failure);
  }
  // Reached only without a failure and after release(), so the rewrite starts from a file that has
  // its trailer.
  if (s.fragmented) s.finish();
}

}  // namespace corvel::platform
