#include "src/platform/media/video_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "src/platform/media/media_output.h"
#include "src/platform/media/sound_first.h"

namespace corvel::platform {
namespace {

constexpr int kTimescale = 90000;

// The encoders report their set-up at FFmpeg's info level on standard error;
// the studio keeps its own log, so only FFmpeg's warnings and errors remain.
void quietEncoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
  });
}

}  // namespace

struct VideoFileWriter::State {
  std::filesystem::path path;
  VideoFileSettings settings;
  const AVOutputFormat* format = nullptr;
  bool fragmented = false;
  std::unique_ptr<media::Output> output;
  AVStream* stream = nullptr;
  AVCodecContext* encoder = nullptr;
  AVPacket* packet = nullptr;
  std::vector<AVFrame*> pool;

  // Owner's side.
  std::optional<double> first;
  std::int64_t lastPts = -1;
  bool ended = false;  // finish() or cancel() ran
  bool finishedWell = false;
  std::shared_ptr<const KeptAsWritten> kept;

  // Shared with the encoding thread.
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> free;                          // pool slots to draw into
  std::deque<std::pair<int, std::int64_t>> queue;  // (slot, pts) waiting for the encoder
  bool closing = false;
  bool cancelled = false;
  std::string failure;
  std::int64_t written = 0;
  std::int64_t lost = 0;  // pictures the disk had no room for
  std::int64_t givenWay = 0;  // pictures left out for the sound (SoundFirst)
  bool keyNext = false;       // encoding thread: the next picture starts afresh
  bool endedShort = false;
  std::atomic<int> stall{0};
  std::thread thread;
  // Held while the output is written to, so that the file can be written
  // again at its path (keepInPlace) between two pictures.
  std::mutex io;
  // Held for the whole of a copy made again at the path (keepInPlace), and
  // by the finish, which waits for one under way; taken before io.
  std::mutex keeping;
  bool released = false;  // under io
  bool lostFromPath = false;

  ~State() {
    for (AVFrame*& f : pool) av_frame_free(&f);
    av_packet_free(&packet);
    avcodec_free_context(&encoder);
  }

  void fail(const std::string& why) {
    std::lock_guard lock(mutex);
    if (failure.empty()) failure = why;
  }

  bool failed() const {
    std::lock_guard lock(mutex);
    return !failure.empty();
  }

  // Encoding thread: writes what the encoder has ready.
  void drainPackets() {
    for (;;) {
      const int rc = avcodec_receive_packet(encoder, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) {
        fail("Cannot encode " + path.string() + ": " + media::avError(rc));
        return;
      }
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      const int wrote = av_write_frame(output->context, packet);
      av_packet_unref(packet);
      if (wrote < 0) {
        fail("Cannot write " + path.string() + ": " + media::avError(wrote));
        return;
      }
      std::lock_guard lock(mutex);
      ++written;
    }
  }

  void run() {
    for (;;) {
      std::pair<int, std::int64_t> item;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return !queue.empty() || closing || cancelled; });
        if (cancelled || queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      AVFrame* frame = pool[static_cast<std::size_t>(item.first)];
      std::unique_lock writing(io);
      // While the disk refuses what was written, pictures are left out: the
      // next one taken keeps its own time, so the movie stays in step.
      const bool refused = output->sink.stalled() && !output->sink.retry();
      stall = output->sink.stall;
      if (refused) {
        std::lock_guard lock(mutex);
        ++lost;
      } else if (SoundFirst::anyBehind()) {
        // The disk has fallen behind the sound: its time is the sound's.
        // The picture after the hole is a key picture, which begins a
        // fragment of its own and needs none of the ones left out.
        keyNext = true;
        std::lock_guard lock(mutex);
        ++givenWay;
      } else if (!failed()) {
        frame->pts = item.second;
        frame->pict_type = std::exchange(keyNext, false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        const int rc = avcodec_send_frame(encoder, frame);
        if (rc < 0) {
          fail("Cannot encode " + path.string() + ": " + media::avError(rc));
        } else {
          drainPackets();
          output->flushAndSync();
          stall = output->sink.stall;
          if (output->sink.error != 0) fail("Cannot write " + path.string() + ": " + std::strerror(output->sink.error));
        }
      }
      writing.unlock();
      {
        std::lock_guard lock(mutex);
        free.push_back(item.first);
      }
    }
  }

  void stopThread(bool cancel) {
    {
      std::lock_guard lock(mutex);
      closing = true;
      if (cancel) cancelled = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

VideoFileWriter::VideoFileWriter(const std::filesystem::path& path, const VideoFileSettings& settings)
    : state_(std::make_unique<State>()) {
  quietEncoders();
  State& s = *state_;
  s.path = path;
  s.settings = settings;
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
      settings.width > 16384 || settings.height > 16384 || settings.bitRate <= 0 || settings.queueLength < 1) {
    throw MediaFileError("Cannot write " + path.string() + ": unsupported picture (" + std::to_string(settings.width) +
                         " × " + std::to_string(settings.height) + ")");
  }
  s.format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!s.format) throw MediaFileError("Cannot write " + path.string() + ": unknown file type");
  s.fragmented = media::isMpeg4(s.format);

  const char* name = settings.codec == VideoCodec::hevc ? "libx265" : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) throw MediaFileError(std::string("No ") + name + " encoder");
  s.encoder = avcodec_alloc_context3(codec);
  s.packet = av_packet_alloc();
  if (!s.encoder || !s.packet) throw MediaFileError("No memory for the encoder");
  const int rate = std::max(1, settings.expectedFrameRate);
  s.encoder->width = settings.width;
  s.encoder->height = settings.height;
  s.encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  s.encoder->time_base = AVRational{1, kTimescale};
  s.encoder->framerate = AVRational{rate, 1};
  s.encoder->bit_rate = settings.bitRate;
  // A key frame a second bounds what a crash can take to about a second,
  // as the sound files' fragments do.
  s.encoder->gop_size = rate;
  s.encoder->color_range = AVCOL_RANGE_MPEG;
  s.encoder->colorspace = AVCOL_SPC_SMPTE170M;
  s.encoder->color_primaries = AVCOL_PRI_SMPTE170M;
  s.encoder->color_trc = AVCOL_TRC_SMPTE170M;
  if (s.format->flags & AVFMT_GLOBALHEADER) s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(s.encoder->priv_data, "preset", settings.preset.c_str(), 0);
  if (settings.codec == VideoCodec::hevc) av_opt_set(s.encoder->priv_data, "x265-params", "log-level=error", 0);
  int rc = avcodec_open2(s.encoder, codec, nullptr);
  if (rc < 0) throw MediaFileError("Cannot encode " + path.string() + ": " + media::avError(rc));

  for (int i = 0; i <= settings.queueLength; ++i) {
    AVFrame* f = av_frame_alloc();
    if (!f) throw MediaFileError("No memory for the encoder");
    s.pool.push_back(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = settings.width;
    f->height = settings.height;
    f->color_range = AVCOL_RANGE_MPEG;
    f->colorspace = AVCOL_SPC_SMPTE170M;
    rc = av_frame_get_buffer(f, 0);
    if (rc < 0) throw MediaFileError("No memory for the encoder");
    s.free.push_back(i);
  }

  s.output = std::make_unique<media::Output>(path, s.format);
  s.output->sink.holds = true;
  s.output->sink.sums = s.fragmented;
  s.stream = avformat_new_stream(s.output->context, nullptr);
  if (!s.stream) throw MediaFileError("Cannot write " + path.string());
  rc = avcodec_parameters_from_context(s.stream->codecpar, s.encoder);
  if (rc < 0) throw MediaFileError("Cannot write " + path.string() + ": " + media::avError(rc));
  if (settings.codec == VideoCodec::hevc) s.stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  s.stream->time_base = s.encoder->time_base;
  s.stream->avg_frame_rate = s.encoder->framerate;
  AVDictionary* options = nullptr;
  if (s.fragmented) {
    media::setFragmentOptions(&options, 1.0);
    av_dict_set(&options, "movflags", "+frag_keyframe", AV_DICT_APPEND);
  }
  rc = avformat_write_header(s.output->context, &options);
  av_dict_free(&options);
  if (rc < 0) throw MediaFileError("Cannot write " + path.string() + ": " + media::avError(rc));
  s.output->flushAndSync();
  s.thread = std::thread([&s] { s.run(); });
}

VideoFileWriter::~VideoFileWriter() { finish(); }

bool VideoFileWriter::isReadyForMoreMediaData() const {
  const State& s = *state_;
  std::lock_guard lock(s.mutex);
  return !s.free.empty() && !s.closing && s.failure.empty();
}

std::optional<VideoFileWriter::Picture> VideoFileWriter::takePicture() {
  State& s = *state_;
  int slot = -1;
  {
    std::lock_guard lock(s.mutex);
    if (s.free.empty() || s.closing || !s.failure.empty()) return std::nullopt;
    slot = s.free.back();
    s.free.pop_back();
  }
  AVFrame* f = s.pool[static_cast<std::size_t>(slot)];
  // The encoder may still hold a reference to the buffers of an earlier frame.
  if (av_frame_make_writable(f) < 0) {
    giveBack(Picture{{}, slot});
    return std::nullopt;
  }
  Picture p;
  p.slot = slot;
  for (int c = 0; c < 3; ++c) {
    p.image.planes[c] = f->data[c];
    p.image.strides[c] = f->linesize[c];
  }
  p.image.width = f->width;
  p.image.height = f->height;
  return p;
}

void VideoFileWriter::giveBack(const Picture& picture) {
  State& s = *state_;
  if (picture.slot < 0) return;
  std::lock_guard lock(s.mutex);
  s.free.push_back(picture.slot);
}

bool VideoFileWriter::append(const Picture& picture, double seconds) {
  State& s = *state_;
  if (picture.slot < 0) return false;
  if (s.ended || !std::isfinite(seconds)) {
    giveBack(picture);
    return false;
  }
  const double origin = s.first.value_or(seconds);
  const auto pts = static_cast<std::int64_t>(std::llround((seconds - origin) * kTimescale));
  if (pts <= s.lastPts) {
    giveBack(picture);
    return false;
  }
  {
    std::lock_guard lock(s.mutex);
    if (!s.failure.empty()) {
      s.free.push_back(picture.slot);
      return false;
    }
    s.queue.emplace_back(picture.slot, pts);
  }
  s.wake.notify_all();
  s.first = origin;
  s.lastPts = pts;
  return true;
}

bool VideoFileWriter::finish() {
  State& s = *state_;
  if (s.ended) return s.finishedWell;
  s.ended = true;
  s.stopThread(false);
  std::lock_guard keeping(s.keeping);
  std::lock_guard writing(s.io);
  if (!s.failed()) {
    const int rc = avcodec_send_frame(s.encoder, nullptr);
    if (rc < 0) {
      s.fail("Cannot encode " + s.path.string() + ": " + media::avError(rc));
    } else {
      s.drainPackets();
    }
  }
  const int rc = av_write_trailer(s.output->context);
  if (rc < 0) s.fail("Cannot finish " + s.path.string() + ": " + media::avError(rc));
  s.output->flushAndSync(true);
  if (s.output->sink.error != 0) s.fail("Cannot write " + s.path.string() + ": " + std::strerror(s.output->sink.error));
  if (auto& sink = s.output->sink; sink.stalled() && !sink.retry()) {
    s.fail("Cannot write " + s.path.string() + ": " + std::strerror(sink.stall));
    sink.cutToWhole();
    s.endedShort = true;
  }
  s.stall = 0;
  // Taken from its path since the last check (its folder deleted the
  // instant before the end): the descriptor still reaches every byte.
  bool rewritten = false;
  if (const int why = s.output->sink.keepAt(s.path, rewritten); why != 0) {
    s.fail("Cannot write " + s.path.string() + " again: " + std::strerror(why));
    s.lostFromPath = true;
  }
  s.output->release();
  s.released = true;
  s.finishedWell = !s.failed();
  int kept = 0;
  if (s.finishedWell && s.fragmented) {
    kept = media::finishFragmented(
        s.path, s.format,
        [&s](AVStream* target, int) {
          if (s.settings.codec == VideoCodec::hevc) target->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        },
        &s.output->sink.written);
  } else if (s.endedShort && s.fragmented && !s.lostFromPath) {
    // Cut back to its whole fragments, as its sums are.
    kept = s.output->sink.stall != 0 ? s.output->sink.stall : ENOSPC;
  }
  if (kept != 0) s.kept = std::make_shared<KeptAsWritten>(KeptAsWritten{kept, std::move(s.output->sink.written)});
  return s.finishedWell;
}

void VideoFileWriter::cancel() {
  State& s = *state_;
  if (s.ended) return;
  s.ended = true;
  s.stopThread(true);
  {
    std::lock_guard keeping(s.keeping);
    std::lock_guard writing(s.io);
    s.output->release();
    s.released = true;
  }
  std::error_code ec;
  std::filesystem::remove(s.path, ec);
}

int VideoFileWriter::keepInPlace(bool& rewritten) {
  rewritten = false;
  State& s = *state_;
  std::lock_guard keeping(s.keeping);
  media::FileSink::Keeping copy;
  {
    std::lock_guard writing(s.io);
    if (s.released) return 0;
    bool needed = false;
    if (const int why = s.output->sink.beginKeep(s.path, copy, needed); why != 0 || !needed) return why;
  }
  // Late in a long recording the movie is gigabytes: the pictures go on
  // reaching it while what it held is copied, and only what came since is
  // copied with the writer waiting.
  const int why = s.output->sink.copyKept(copy, s.io);
  std::lock_guard writing(s.io);
  if (why != 0) {
    s.output->sink.touchedFrom = INT64_MAX;
    media::FileSink::abandonKeep(s.path, copy);
    return why;
  }
  return s.output->sink.endKeep(s.path, copy, rewritten);
}

bool VideoFileWriter::lostFromPath() const { return state_->lostFromPath; }
std::shared_ptr<const KeptAsWritten> VideoFileWriter::keptAsWritten() const { return state_->kept; }

const std::filesystem::path& VideoFileWriter::path() const { return state_->path; }
const VideoFileSettings& VideoFileWriter::settings() const { return state_->settings; }

std::int64_t VideoFileWriter::framesWritten() const {
  std::lock_guard lock(state_->mutex);
  return state_->written;
}

std::int64_t VideoFileWriter::picturesLost() const {
  std::lock_guard lock(state_->mutex);
  return state_->lost;
}

std::int64_t VideoFileWriter::picturesGivenWay() const {
  std::lock_guard lock(state_->mutex);
  return state_->givenWay;
}

int VideoFileWriter::stallError() const { return state_->stall.load(); }
bool VideoFileWriter::endedShort() const { return state_->endedShort; }

std::optional<double> VideoFileWriter::firstTime() const { return state_->first; }

std::string VideoFileWriter::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

}  // namespace corvel::platform
