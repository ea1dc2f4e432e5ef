/*
 * Turns a stored movie into pictures looked up by time and into mono sample blocks of a requested
 * size. Sound passes from the demuxer through the decoder and resampler in Decoder::chunk() to
 * nextChunk(), which cuts what lies before the start; read() then hands it out directly at rate 1
 * or has TimeStretch pull it at other rates. Pictures are read one past the wanted time, so that
 * the newest one not after it is known. Failures while opening or restarting are thrown as
 * PastError, while later ones are stored in a flag and look like the end of the media.
 */
#include "src/capture/playback/past_readers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "src/capture/playback/past_source.h"
#include "src/platform/video/video_file_reader.h"

namespace corvel::capture {

namespace {
// NaN, infinite and negative times all become 0, so the code after this can compare and subtract
// the start without further checks.
double startOf(double from) { return std::isfinite(from) && from > 0 ? from : 0; }

// AAC needs a frame before the wanted one to decode it whole; the extra
// samples are cut off by their time stamps.
constexpr double kPreRoll = 0.1;
}  // namespace

// ---- Pictures ----

PastVideoReader::PastVideoReader(const std::filesystem::path& url, double from) {
  try {
    reader_ = std::make_unique<platform::VideoFileReader>(url, false);
    const double start = startOf(from);
    if (start > 0) reader_->seek(start);
  } catch (const std::exception&) {
    throw PastError(PastError::Kind::unavailable);
  }
}

// Defined here because the header only forward-declares VideoFileReader, and the unique_ptr needs
// the complete type to delete it.
PastVideoReader::~PastVideoReader() = default;

// Passes over items that are not video, have an empty frame or carry a non-finite time, since
// frame() orders pictures by comparing times. The end and a thrown error both set finished_; an
// error sets failed_ as well.
std::optional<PastVideoReader::Picture> PastVideoReader::next() {
  try {
    while (auto item = reader_->next()) {
      if (!item->isVideo || item->frame.empty() || !std::isfinite(item->time)) continue;
      return Picture{std::move(item->frame), item->time};
    }
  } catch (const std::exception&) {
    failed_ = true;
  }
  finished_ = true;
  return std::nullopt;
}

// Moves pictures into recent_ until the one in ahead_ is later than t, then searches backwards.
// With pictures at 0.00, 0.04 and 0.08 and t = 0.05, the first two land in recent_, 0.08 waits in
// ahead_ and 0.04 is returned. A smaller t on a later call reads nothing new if ahead_ is already
// past it.
std::optional<PastVideoReader::Picture> PastVideoReader::frame(double t) {
  if (!std::isfinite(t) || finished_) return std::nullopt;
  for (;;) {
    if (!ahead_) ahead_ = next();
    if (!ahead_ || ahead_->time > t) break;
    recent_.push_back(std::move(*ahead_));
    ahead_.reset();
    // The newest picture can't be older than its own time minus 0.3, so the trimming stops before
    // recent_ is empty and front() stays valid. With the newest at 1.00, a picture at 0.68 goes
    // and one at 0.72 stays.
    const double oldest = recent_.back().time - kept;
    while (recent_.front().time < oldest) recent_.pop_front();
  }
  // finished_ is set as soon as a read finds nothing more, so from then on the answer is none even
  // for times still held in recent_.
  if (finished_) return std::nullopt;
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (it->time <= t) return *it;
  }
  return std::nullopt;
}

// ---- Sound ----

struct PastAudioReader::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int channels = 1;
  AVRational timeBase{1, 1};
  bool inputDone = false;  // the demuxer's end was reached and the decoder told
  bool decoderDone = false;
  bool swrDone = false;
  std::optional<double> nextTime;  // session time of the next sample out

  // Also cleans up after an open() that threw half way, which is why each pointer starts as null
  // and is tested here.
  ~Decoder() {
    if (swr) swr_free(&swr);
    if (codec) avcodec_free_context(&codec);
    if (format) avformat_close_input(&format);
    if (packet) av_packet_free(&packet);
    if (frame) av_frame_free(&frame);
  }

  void open(const std::filesystem::path& url, double start) {
    const auto fail = [] { throw PastError(PastError::Kind::unavailable); };
    if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) fail();
    if (avformat_find_stream_info(format, nullptr) < 0) fail();
    const AVCodec* decoder = nullptr;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder) fail();
    AVStream* s = format->streams[stream];
    timeBase = s->time_base;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, s->codecpar) < 0) fail();
    // The decoder needs the packets' time base to correct a frame's time stamp when it drops
    // priming samples from it.
    codec->pkt_timebase = s->time_base;
    if (avcodec_open2(codec, decoder, nullptr) < 0) fail();
    channels = std::max(1, codec->ch_layout.nb_channels);
    // The channel layout stays the same on both sides; this changes just the sample format and
    // rate, and convert() does the mix to mono.
    if (swr_alloc_set_opts2(&swr, &codec->ch_layout, AV_SAMPLE_FMT_FLT, sampleRate, &codec->ch_layout,
                            codec->sample_fmt, codec->sample_rate, 0, nullptr) < 0 ||
        !swr || swr_init(swr) < 0) {
      fail();
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) fail();
    if (start > 0) {
      const double target = std::max(0.0, start - kPreRoll);
      // Converts seconds to stream ticks, rounding down. A start of 2.6 s gives a target of 2.5 s,
      // which is tick 120,000 in a time base of 1/48,000. Passing ts as the upper limit too keeps
      // the seek from landing after the target.
      const auto ts = static_cast<std::int64_t>(std::floor(target * timeBase.den / timeBase.num));
      // A file that cannot seek is read from its start; the samples before are cut by time.
      avformat_seek_file(format, stream, INT64_MIN, ts, ts, 0);
    }
  }

  // Back to reading from `start` (past the pre-roll): the decoder and the
  // resampler forget what they hold, the demuxer goes to the packet before
  // the pre-roll.
  void reposition(double start) {
    if (!format || !codec || !swr) throw PastError(PastError::Kind::unavailable);  // never opened whole
    avcodec_flush_buffers(codec);
    // Closing and initialising again drops the samples buffered from the old place while keeping
    // the configured formats.
    swr_close(swr);
    if (swr_init(swr) < 0) throw PastError(PastError::Kind::unavailable);
    inputDone = false;
    decoderDone = false;
    swrDone = false;
    // Otherwise a first frame without a time stamp would be placed where the old reading stopped.
    nextTime.reset();
    // Needs no clamp to 0 as in open(), because restart() calls this for starts beyond the
    // pre-roll only. Here a failed seek throws instead of falling back to reading from the
    // beginning.
    const double target = start - kPreRoll;
    const auto ts = static_cast<std::int64_t>(std::floor(target * timeBase.den / timeBase.num));
    if (avformat_seek_file(format, stream, INT64_MIN, ts, ts, 0) < 0) throw PastError(PastError::Kind::unavailable);
  }

  // Mono samples of the next decoded frame (or the resampler's tail), with
  // the session time of the first; none at the end. Throws on a read error.
  std::optional<std::pair<std::vector<float>, double>> chunk() {
    for (;;) {
      if (!decoderDone) {
        // Asks the decoder for output before feeding it, since one packet can yield several
        // frames. AVERROR(EAGAIN) means it wants more input, and only then is another packet read.
        const int got = avcodec_receive_frame(codec, frame);
        if (got == 0) {
          double time = nextTime.value_or(0);
          if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            time = static_cast<double>(frame->best_effort_timestamp) * av_q2d(timeBase);
          }
          auto samples = convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
          av_frame_unref(frame);
          // Predicts the next chunk's time for a frame without a time stamp and for the
          // resampler's tail: 960 samples starting at 2.00 s give 2.02 s.
          nextTime = time + static_cast<double>(samples.size()) / sampleRate;
          return std::make_pair(std::move(samples), time);
        }
        if (got == AVERROR_EOF) {
          decoderDone = true;
          continue;
        }
        if (got != AVERROR(EAGAIN)) throw PastError(PastError::Kind::unavailable);
        if (inputDone) {
          decoderDone = true;
          continue;
        }
        const int read = av_read_frame(format, packet);
        if (read == AVERROR_EOF) {
          inputDone = true;
          // A null packet switches the decoder to draining, so the following receive calls return
          // the frames it still holds and then AVERROR_EOF.
          avcodec_send_packet(codec, nullptr);
          continue;
        }
        if (read < 0) throw PastError(PastError::Kind::unavailable);
        if (packet->stream_index == stream) {
          const int sent = avcodec_send_packet(codec, packet);
          av_packet_unref(packet);
          if (sent < 0 && sent != AVERROR(EAGAIN)) throw PastError(PastError::Kind::unavailable);
        } else {
          av_packet_unref(packet);
        }
        continue;
      }
      if (swrDone) return std::nullopt;
      // Set before the flush so the tail is taken once and the next call reports the end.
      swrDone = true;
      auto tail = convert(nullptr, 0);
      if (tail.empty()) return std::nullopt;
      const double time = nextTime.value_or(0);
      return std::make_pair(std::move(tail), time);
    }
  }

  // Resamples and averages the channels, so a stereo pair of 0.5 and -0.1 becomes 0.2. Null input
  // with a count of 0 flushes what the resampler holds. An empty result for a decoded frame is not
  // the end; nextChunk() simply asks again.
  std::vector<float> convert(const std::uint8_t** in, int count) {
    // This is an upper bound used to size the buffer; the number really written is what
    // swr_convert returns.
    const int room = swr_get_out_samples(swr, count);
    if (room <= 0) return {};
    std::vector<float> interleaved(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels));
    auto* out = reinterpret_cast<std::uint8_t*>(interleaved.data());
    const int n = swr_convert(swr, &out, room, in, count);
    if (n <= 0) return {};
    std::vector<float> mono(static_cast<std::size_t>(n));
    const float scale = 1.0f / static_cast<float>(channels);
    for (int i = 0; i < n; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += interleaved[static_cast<std::size_t>(i * channels + c)];
      mono[static_cast<std::size_t>(i)] = sum * scale;
    }
    return mono;
  }
};

// The stretch: Rubber Band's real-time stretcher fed a little ahead of what
// it must give, its start delay cut off and its flushed tail cut to length.
// Its finer engine keeps the level of steady sound (the faster one loses
// about 1 dB at 1.5×) for some 7 % of a core per stream.
class TimeStretch final {
 public:
  static constexpr std::size_t renderSize = 4096;
  using Feed = std::function<std::optional<std::vector<float>>()>;

  // The stretcher takes a time ratio, the inverse of the playback rate: rate 2 gives 0.5, half as
  // much output as input.
  explicit TimeStretch(double rate)
      : rate_(rate),
        stretcher_(PastAudioReader::sampleRate, 1,
                   RubberBand::RubberBandStretcher::OptionProcessRealTime |
                       RubberBand::RubberBandStretcher::OptionEngineFiner,
                   1.0 / rate) {
    stretcher_.setMaxProcessSize(renderSize);
    // Leading silence the stretcher asks for, then its delay cut from the output.
    const std::vector<float> pad(stretcher_.getPreferredStartPad(), 0.0f);
    process(pad, false);
    skip_ = stretcher_.getStartDelay();
  }

  // Feeds chunks until `count` samples are ready or the input has ended and its whole output
  // length is reached. Samples beyond `count` stay in out_ for the next call.
  std::optional<std::vector<float>> render(int count, const Feed& feed) {
    const auto want = static_cast<std::size_t>(count);
    for (;;) {
      const std::int64_t total = outputTotal();
      if (inputEnded_ && emitted_ + static_cast<std::int64_t>(out_.size()) >= total) break;
      if (out_.size() >= want) break;
      if (!inputEnded_) {
        auto chunk = feed();
        if (!chunk || chunk->empty()) {
          inputEnded_ = true;
          // Enough silence to push the stretcher's delayed output out.
          const std::size_t tail = renderSize + static_cast<std::size_t>(rate_ * static_cast<double>(skip_ + renderSize));
          process(std::vector<float>(tail, 0.0f), true);
        } else {
          // Counts fed sound but neither the start pad nor the closing silence, so outputTotal()
          // remains the length of the real sound.
          scheduled_ += static_cast<std::int64_t>(chunk->size());
          process(*chunk, false);
        }
      }
      const bool took = take();
      // After the final input nothing more can arrive once the stretcher has none ready; without
      // this the loop could spin forever.
      if (inputEnded_ && !took) break;
    }
    if (inputEnded_) {
      // Cuts off output made from the closing silence. At rate 1.5, 48,000 input samples allow
      // 32,000 out; with 30,000 emitted and 5,000 waiting, 2,000 are kept.
      const std::int64_t room = std::max<std::int64_t>(0, outputTotal() - emitted_);
      if (static_cast<std::int64_t>(out_.size()) > room) out_.resize(static_cast<std::size_t>(room));
    }
    if (out_.empty()) return std::nullopt;
    const std::size_t n = std::min(want, out_.size());
    std::vector<float> block(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    // Counts the samples before the zero padding is added, as padding is not part of the stretched
    // length.
    emitted_ += static_cast<std::int64_t>(n);
    block.resize(want, 0.0f);
    return block;
  }

 private:
  std::int64_t outputTotal() const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(scheduled_) / rate_));
  }

  // Splits input into pieces no larger than the size announced by setMaxProcessSize: 10,000
  // samples go in as 4,096, 4,096 and 1,808. The final flag goes with the last piece only, and
  // output is collected after each.
  void process(const std::vector<float>& samples, bool final) {
    if (samples.empty()) return;
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(renderSize, samples.size() - at);
      const float* channel = samples.data() + at;
      at += n;
      stretcher_.process(&channel, n, final && at >= samples.size());
      take();
    } while (at < samples.size());
  }

  // Moves what the stretcher has ready into `out_`; whether anything came.
  bool take() {
    const int ready = stretcher_.available();
    if (ready <= 0) return false;
    std::vector<float> got(static_cast<std::size_t>(ready));
    float* channel = got.data();
    const std::size_t n = stretcher_.retrieve(&channel, got.size());
    got.resize(n);
    // The delay may span several calls. With 1,000 to skip and 600 samples arriving each time, the
    // first call drops all 600 and the second drops 400 and keeps 200.
    const std::size_t dropped = std::min(skip_, got.size());
    skip_ -= dropped;
    out_.insert(out_.end(), got.begin() + static_cast<std::ptrdiff_t>(dropped), got.end());
    // True even if everything was dropped as delay, so render() goes on collecting.
    return n > 0;
  }

  double rate_;
  RubberBand::RubberBandStretcher stretcher_;
  // Input samples fed so far, while emitted_ counts output samples; outputTotal() converts between
  // the two.
  std::int64_t scheduled_ = 0;
  bool inputEnded_ = false;
  std::size_t skip_ = 0;
  std::int64_t emitted_ = 0;
  std::vector<float> out_;
};

PastAudioReader::PastAudioReader(const std::filesystem::path& url, double from, double rate)
    : url_(url), start_(startOf(from)) {
  if (!std::isfinite(rate) || rate < minRate || rate > maxRate) throw PastError(PastError::Kind::unavailable);
  decoder_ = std::make_unique<Decoder>();
  decoder_->open(url, start_);
  // At rate 1 stretch_ stays null, which is how read() knows to pass the samples through
  // unchanged.
  if (rate != 1.0) {
    try {
      stretch_ = std::make_unique<TimeStretch>(rate);
    } catch (const std::exception&) {
      throw PastError(PastError::Kind::unavailable);
    }
  }
}

PastAudioReader::~PastAudioReader() = default;

// Clears the old state before anything can throw. If a step fails, held_ is empty, stretch_ is
// null and sourceDone_ is true, so read() returns none; failed_ is cleared only once everything
// has succeeded.
void PastAudioReader::restart(double from, double rate) {
  held_.clear();
  taken_ = 0;
  stretch_.reset();
  sourceDone_ = true;  // until the new place is reached
  if (!std::isfinite(rate) || rate < minRate || rate > maxRate) throw PastError(PastError::Kind::unavailable);
  start_ = startOf(from);
  try {
    // A seek back to the first packet would not drop the encoder's priming
    // as opening does: the start is read from a new opening.
    if (start_ > kPreRoll) {
      decoder_->reposition(start_);
    } else {
      decoder_.reset();
      decoder_ = std::make_unique<Decoder>();
      decoder_->open(url_, start_);
    }
    if (rate != 1.0) stretch_ = std::make_unique<TimeStretch>(rate);
  } catch (const std::exception&) {
    throw PastError(PastError::Kind::unavailable);
  }
  sourceDone_ = false;
  failed_ = false;
}

bool PastAudioReader::failed() const { return failed_; }

std::optional<std::vector<float>> PastAudioReader::nextChunk() {
  while (!sourceDone_) {
    std::optional<std::pair<std::vector<float>, double>> got;
    try {
      got = decoder_->chunk();
    } catch (const std::exception&) {
      // Leaves `got` empty, so an error ends the source just as the end of the file does, with
      // failed_ telling them apart.
      failed_ = true;
    }
    if (!got) {
      sourceDone_ = true;
      break;
    }
    auto& [samples, time] = *got;
    if (std::isfinite(time) && time < start_) {
      // For a start of 2.6 s, a chunk at 2.59 s loses its first 480 samples. A chunk wholly before
      // the start becomes empty and the loop fetches the next.
      const auto early = static_cast<std::size_t>(std::llround((start_ - time) * sampleRate));
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(early, samples.size())));
    }
    if (!samples.empty()) return std::move(samples);
  }
  return std::nullopt;
}

std::optional<std::vector<float>> PastAudioReader::read(int count) {
  if (count <= 0) return std::vector<float>{};
  // The stretcher pulls its input through nextChunk() during this call, so held_ and taken_ are
  // not used at other rates.
  if (stretch_) return stretch_->render(count, [this] { return nextChunk(); });
  const auto want = static_cast<std::size_t>(count);
  while (held_.size() - taken_ < want) {
    auto chunk = nextChunk();
    if (!chunk) break;
    // Samples already handed out are removed only when a new chunk is appended, so small reads
    // just advance taken_. With 1,024 held, 1,000 taken and 100 wanted, the 24 left move to the
    // front before the new chunk follows.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
    held_.insert(held_.end(), chunk->begin(), chunk->end());
  }
  const std::size_t waiting = held_.size() - taken_;
  if (waiting == 0) return std::nullopt;
  const std::size_t n = std::min(want, waiting);
  std::vector<float> block(held_.begin() + static_cast<std::ptrdiff_t>(taken_),
                           held_.begin() + static_cast<std::ptrdiff_t>(taken_ + n));
  taken_ += n;
  // Adds zeros only when the source ended before `count` samples were gathered.
  block.resize(want, 0.0f);
  return block;
}

}  // namespace corvel::capture
