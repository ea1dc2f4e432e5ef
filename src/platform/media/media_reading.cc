#include "src/platform/media/media_reading.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "src/platform/media/file_bytes.h"
#include "src/platform/media/media_output.h"
#include "src/platform/media/packet_screen.h"
#include "src/platform/media/packet_sums.h"
#include "src/platform/media/written_sums.h"

namespace corvel::platform {
namespace {

// Decoded at each end of a file: the first pictures, and the last ones a
// writer cut off mid-fragment may have left broken.
constexpr double kEdgeSeconds = 1.0;
// Packets of one key frame's stretch held back for a decode that may come:
// a movie whose key frames are further apart is decoded whole instead.
constexpr std::size_t kMostHeld = 20000;

struct MediaFiles {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;  // the format's reads, its own
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  ~MediaFiles() {
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    if (format) avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// One packet as the scan saw it: where its bytes are, its times, whether
// a decode can start at it.
struct PacketEntry {
  std::int64_t index = 0;
  std::int64_t pos = -1;
  int size = 0;
  std::int64_t pts = AV_NOPTS_VALUE;
  std::int64_t dts = AV_NOPTS_VALUE;
  double time = 0;    // seconds of the stream
  double length = 0;  // seconds; 0 when not known
  bool key = false;
  bool damaged = false;  // the container says so, or its bytes are not there
};

// Takes a stream's packets in file order, notes where there is doubt (the
// first and last second, a jump in time, a damaged packet, a chunk whose
// bytes differ from the file's sums) and decodes just those stretches, from
// the key frame before each; or every packet, when nothing vouches for the
// bytes.
class PacketScan {
 public:
  // `stored`: the sums the file carries (none: it carries none).
  PacketScan(AVCodecContext* decoder, AVStream* stream, bool movie, double hole, bool decodeAll,
             std::optional<PacketSums::Stored> stored, FileBytes& bytes, WrittenSums::Stretches differs = {},
             WrittenSums::Stretches unvouched = {}, std::optional<PacketScreen> screen = std::nullopt)
      : screen_(std::move(screen)),
        differs_(std::move(differs)),
        unvouched_(std::move(unvouched)),
        decoder_(decoder),
        unit_(av_q2d(stream->time_base)),
        movie_(movie),
        hole_(hole),
        decodeAll_(decodeAll),
        stored_(std::move(stored)),
        bytes_(bytes) {
    if (stored_) sums_.emplace();
    std::sort(differs_.begin(), differs_.end());
    std::sort(unvouched_.begin(), unvouched_.end());
    const AVRational rate = stream->avg_frame_rate;
    step_ = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
    // The first second is in doubt from the start.
    doubt(0, 0);
  }
  ~PacketScan() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  PacketScan(const PacketScan&) = delete;
  PacketScan& operator=(const PacketScan&) = delete;

  // The next packet. `data`: its bytes when at hand (null: not there);
  // `read`: the demuxer's packet, when it read one.
  void take(PacketEntry e, const std::uint8_t* data, AVPacket* read) {
    const std::int64_t i = packets++;
    e.index = i;
    if (!data || e.size <= 0 || e.pts == AV_NOPTS_VALUE) e.damaged = true;
    if (sums_) sums_->add(data, data ? static_cast<std::size_t>(e.size) : 0);

    if (i == 0) first_ = e.time;
    if (firstSecond_) {
      if (e.time - first_ >= kEdgeSeconds) {
        firstSecond_ = false;
      } else {
        doubtTo_ = i;
      }
    }
    // A key frame after the doubt: what is held up to it decodes on its own.
    if (e.key && doubtFrom_ && i > doubtTo_ && !firstSecond_) decodeDoubt(e.time);

    // Where the stream jumps: a stretch without pictures, or sound that
    // does not follow on; or decode order going back.
    if (i > 0) {
      const bool jumps = movie_ ? e.time - latest_ > hole_ + step_
                                : lastLength_ > 0 && std::abs(e.time - (last_ + lastLength_)) > 0.002;
      if (jumps || e.dts == AV_NOPTS_VALUE || e.dts <= lastDts_) doubt(i - 1, i);
      // Sound that jumps ahead by more than a packet lacks what lies
      // between: a fragment or more the file no longer holds.
      if (!movie_ && lastLength_ > 0 && e.time - (last_ + lastLength_) > lastLength_) {
        soundHoles.emplace_back(last_ + lastLength_, e.time);
      }
    }
    if (e.damaged) doubt(i, i);
    // Bytes that break their codec's framing: decoded, with a packet on
    // each side, as the damage of a page of the disk spans packets.
    if (screen_ && !e.damaged && !screen_->passes(data, static_cast<std::size_t>(e.size))) {
      ++screenedOut;
      doubt(i > 0 ? i - 1 : 0, i + 1);
    }
    // Bytes not the ones its writer handed to the disk.
    // Bytes nothing vouches for (the last block of a file cut back, bytes
    // written twice) are looked at by decoding them.
    if (e.pos >= 0 && meets(unvouched_, e.pos, e.pos + e.size)) doubt(i, i);
    if (e.pos >= 0 && meets(differs_, e.pos, e.pos + e.size)) {
      if (altered.empty() || altered.back().second < last_) {
        altered.emplace_back(e.time, e.time);
      } else {
        altered.back().second = e.time;
      }
      doubt(i, i);
    }
    times.push_back(e.time);
    soundEnd = std::max(soundEnd, e.time + e.length);
    latest_ = std::max(latest_, e.time);
    last_ = e.time;
    lastLength_ = e.length;
    lastDts_ = e.dts;

    if (decodeAll_) {
      decode(e, read);
    } else {
      held_.push_back(e);
      release();
    }
    if (sums_ && (i + 1) % PacketSums::kChunk == 0) compareChunk(i / PacketSums::kChunk, i);
  }

  // The stream has ended: the last second and any doubt left are decoded.
  void finish() {
    if (packets > 0) {
      if (sums_ && packets % PacketSums::kChunk != 0) compareChunk(packets / PacketSums::kChunk, packets - 1);
      if (!decodeAll_) {
        std::int64_t from = packets - 1;
        for (auto it = held_.rbegin(); it != held_.rend() && it->time >= latest_ - kEdgeSeconds; ++it) from = it->index;
        doubt(from, packets - 1);
        decodeDoubt();
      }
    }
    if (decodeAll_) {
      avcodec_send_packet(decoder_, nullptr);
      receive(last_);
      closeRun(last_ + lastLength_);
    }
    if (stored_ && stored_->packets != packets) countDiffers = true;
  }

  bool summed() const { return stored_.has_value(); }
  std::int64_t storedPackets() const { return stored_ ? stored_->packets : 0; }

  std::int64_t packets = 0;
  std::vector<double> times;  // every packet's time, in file order
  double soundEnd = 0;
  std::vector<std::pair<double, double>> soundHoles;  // (from, to): seconds the sound jumps over
  int errors = 0;
  double firstError = 0;
  std::int64_t decoded = 0;
  std::optional<double> lastClean;  // the end of the last frame that decoded clean
  double lastErrorAt = -std::numeric_limits<double>::infinity();
  // Stretches that do not decode, as (from, to): from the end of the last
  // frame before them that does to the first after them that does.
  std::vector<std::pair<double, double>> damaged;
  // Stretches whose bytes are not the ones the file says were written.
  std::vector<std::pair<double, double>> altered;
  bool countDiffers = false;
  std::int64_t screenedOut = 0;  // packets whose bytes failed the screen

 private:
  // Whether any of [from, to) lies in one of `stretches` (in order, apart).
  static bool meets(const WrittenSums::Stretches& stretches, std::int64_t from, std::int64_t to) {
    auto it = std::upper_bound(stretches.begin(), stretches.end(), from,
                               [](std::int64_t at, const auto& d) { return at < d.second; });
    return it != stretches.end() && it->first < to;
  }

  void doubt(std::int64_t from, std::int64_t to) {
    doubtFrom_ = doubtFrom_ ? std::min(*doubtFrom_, from) : from;
    doubtTo_ = std::max(doubtTo_, to);
  }

  // Forgets what no decode can need any more: everything before the key
  // frame a doubt, an unchecked chunk or the last second would start from.
  void release() {
    std::int64_t need = held_.back().index;
    if (doubtFrom_) need = std::min(need, *doubtFrom_);
    if (sums_) need = std::min(need, chunkStart_);
    const double recent = latest_ - kEdgeSeconds;
    for (;;) {
      std::size_t next = 1;
      while (next < held_.size() && !held_[next].key) ++next;
      if (next >= held_.size() || held_[next].index > need || held_[next].time > recent) break;
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(next));
    }
    if (held_.size() > kMostHeld) {
      // Key frames too far apart to hold: everything from the oldest held
      // on is decoded, without a break the pictures after it would miss.
      avcodec_flush_buffers(decoder_);
      for (const auto& h : held_) decode(h, nullptr);
      held_.clear();
      doubtFrom_.reset();
      doubtTo_ = -1;
      decodeAll_ = true;
    }
  }

  void compareChunk(std::int64_t chunk, std::int64_t lastIndex) {
    const auto k = static_cast<std::size_t>(chunk);
    const auto sums = sums_->chunks();
    const bool same = k < stored_->chunks.size() && k < sums.size() && stored_->chunks[k] == sums[k];
    if (!same) {
      altered.emplace_back(times[static_cast<std::size_t>(chunkStart_)], times[static_cast<std::size_t>(lastIndex)]);
      doubt(chunkStart_, lastIndex);
    }
    chunkStart_ = lastIndex + 1;
  }

  // Decodes what is held from the key frame at or before the doubt's start.
  // `resumes`: where the key frame after it begins, from which pictures or
  // sound decode again; none at the end of the stream.
  void decodeDoubt(std::optional<double> resumes = std::nullopt) {
    if (!doubtFrom_) return;
    const std::int64_t from = *doubtFrom_;
    doubtFrom_.reset();
    doubtTo_ = -1;
    if (decodeAll_ || held_.empty()) return;
    std::size_t start = 0;
    for (std::size_t k = 0; k < held_.size() && held_[k].index <= from; ++k) {
      if (held_[k].key) start = k;
    }
    avcodec_flush_buffers(decoder_);
    // A stretch decoded apart: what fails in it is placed within it.
    regionClean_.reset();
    for (std::size_t k = start; k < held_.size(); ++k) decode(held_[k], nullptr);
    avcodec_send_packet(decoder_, nullptr);
    receive(held_.back().time);
    avcodec_flush_buffers(decoder_);
    const auto& last = held_.back();
    // Damage that runs to the stretch's end lasts until the key frame after
    // it, or to the end of its last frame.
    closeRun(resumes.value_or(last.time + (last.length > 0 || !movie_ ? last.length : step_)));
  }

  // Decodes one packet: the demuxer's when given, else its bytes read again.
  void decode(const PacketEntry& e, AVPacket* read) {
    AVPacket* packet = read;
    if (!packet) {
      if (!packet_) packet_ = av_packet_alloc();
      av_packet_unref(packet_);
      if (!packet_ || e.size <= 0 || av_new_packet(packet_, e.size) < 0 ||
          !bytes_.copy(e.pos, static_cast<std::size_t>(e.size), packet_->data)) {
        noteError(e.time);
        return;
      }
      packet_->pts = e.pts;
      packet_->dts = e.dts;
      packet_->flags = e.key ? AV_PKT_FLAG_KEY : 0;
      packet = packet_;
    }
    if (e.damaged) noteError(e.time);
    int rc = avcodec_send_packet(decoder_, packet);
    if (rc == AVERROR(EAGAIN)) {
      receive(e.time);
      rc = avcodec_send_packet(decoder_, packet);
    }
    if (rc < 0) noteError(e.time);
    receive(e.time);
  }

  void receive(double packetTime) {
    if (!frame_) frame_ = av_frame_alloc();
    if (!frame_) return;
    for (;;) {
      const int rc = avcodec_receive_frame(decoder_, frame_);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) {
        noteError(packetTime);
        return;
      }
      ++decoded;
      const std::int64_t ts = frame_->best_effort_timestamp;
      const double at = ts == AV_NOPTS_VALUE ? packetTime : static_cast<double>(ts) * unit_;
      if (frame_->decode_error_flags == 0 && (frame_->flags & AV_FRAME_FLAG_CORRUPT) == 0) {
        const double end = movie_ || frame_->sample_rate <= 0
                               ? at
                               : at + static_cast<double>(frame_->nb_samples) / frame_->sample_rate;
        lastClean = std::max(lastClean.value_or(end), end);
        // A picture shown before the damage, handed out late by the
        // decoder's reordering, does not end it.
        if (!runFrom_ || at > *runFrom_) closeRun(at);
        regionClean_ = std::max(regionClean_.value_or(end), end);
      } else {
        noteError(at);
      }
      av_frame_unref(frame_);
    }
  }

  void noteError(double at) {
    if (errors++ == 0 || at < firstError) firstError = at;
    lastErrorAt = std::max(lastErrorAt, at);
    // Damage begins where the last frame that decoded before it ends: a
    // picture's lasts until the next one's time.
    if (!runFrom_) runFrom_ = std::min(regionClean_ ? *regionClean_ + (movie_ ? step_ : 0) : at, at);
  }

  // A frame decodes again at `at` (or the stretch decoded ends there): the
  // damage before it is one stretch.
  void closeRun(double at) {
    if (!runFrom_) return;
    damaged.emplace_back(*runFrom_, std::max(at, *runFrom_));
    runFrom_.reset();
  }

  std::optional<PacketScreen> screen_;  // for a file nothing else vouches for
  WrittenSums::Stretches differs_;  // [from, to) bytes that differ from what was written
  WrittenSums::Stretches unvouched_;  // [from, to) bytes no sum of what was written vouches for
  AVCodecContext* decoder_;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  double unit_;
  bool movie_;
  double hole_;
  bool decodeAll_;
  std::optional<PacketSums::Stored> stored_;
  FileBytes& bytes_;
  double step_ = 0;
  std::optional<PacketSums> sums_;  // of the packets read, while the file carries sums
  std::int64_t chunkStart_ = 0;
  std::deque<PacketEntry> held_;
  std::optional<std::int64_t> doubtFrom_;
  std::int64_t doubtTo_ = -1;
  std::optional<double> regionClean_;  // where the last clean frame of the stretch being decoded ends
  std::optional<double> runFrom_;      // where the damage being decoded began
  bool firstSecond_ = true;
  double first_ = 0;
  double last_ = 0;
  double lastLength_ = 0;
  std::int64_t lastDts_ = AV_NOPTS_VALUE;
  double latest_ = -std::numeric_limits<double>::infinity();
};

std::string tenthsOf(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::max(seconds, 0.0));
  return text;
}

// Whether the container's index already lists every packet of the stream
// in file order with its place, size and time, so that the file can be read
// in large blocks rather than packet by packet: a finished file that
// carries its sums (its index is whole from the start, unlike a fragmented
// one's) and whose pictures come in the order they are shown.
bool indexIsWhole(AVStream* stream, const std::optional<PacketSums::Stored>& stored) {
  if (!stored || stream->codecpar->video_delay > 0) return false;
  const int n = avformat_index_get_entries_count(stream);
  if (n != stored->packets || n == 0) return false;
  std::int64_t end = 0;
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(stream, i);
    if (!e || e->pos < end || e->size <= 0) return false;
    end = e->pos + e->size;
  }
  return true;
}

// Where a fragmented file's fragments resume after `from`: the next box
// that says it is a `moof` and is followed by its `mdat`, both within the
// file; -1 when none is.
std::int64_t nextFragment(FileBytes& bytes, std::int64_t from, std::int64_t length) {
  constexpr std::size_t kStep = 1 << 20;
  std::vector<std::uint8_t> chunk(kStep + 16);
  const auto be32 = [](const std::uint8_t* b) {
    return (std::int64_t{b[0]} << 24) | (std::int64_t{b[1]} << 16) | (std::int64_t{b[2]} << 8) | std::int64_t{b[3]};
  };
  std::uint8_t head[8];
  for (std::int64_t at = std::max<std::int64_t>(from, 4); at < length; at += kStep) {
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(kStep + 8, length - at + 4));
    if (!bytes.copy(at - 4, size, chunk.data())) return -1;
    for (std::size_t k = 4; k + 4 <= size; ++k) {
      if (std::memcmp(chunk.data() + k, "moof", 4) != 0) continue;
      const std::int64_t box = at - 4 + static_cast<std::int64_t>(k) - 4;
      const std::int64_t boxSize = be32(chunk.data() + k - 4);
      if (boxSize < 16 || box + boxSize + 8 > length) continue;
      if (!bytes.copy(box + boxSize, 8, head) || std::memcmp(head + 4, "mdat", 4) != 0) continue;
      return box;
    }
  }
  return -1;
}

// The end of a fragmented file's header boxes (everything before its first
// `moof`); -1 when the file does not begin with boxes up to one.
std::int64_t headerEnd(FileBytes& bytes, std::int64_t length) {
  std::int64_t at = 0;
  std::uint8_t head[8];
  while (at + 8 <= length && bytes.copy(at, 8, head)) {
    if (std::memcmp(head + 4, "moof", 4) == 0) return at;
    const std::int64_t size = (std::int64_t{head[0]} << 24) | (std::int64_t{head[1]} << 16) |
                              (std::int64_t{head[2]} << 8) | std::int64_t{head[3]};
    if (size < 8) return -1;
    at += size;
  }
  return -1;
}

// A fragmented file read as its header followed by the fragments from
// `resume` on: what lies between is passed over.
struct Spliced {
  FileBytes* bytes;
  std::int64_t head;    // bytes of header
  std::int64_t resume;  // where the fragments resume in the file
  std::int64_t length;  // the file's length
  std::int64_t at = 0;  // where the next read starts, in the spliced bytes

  std::int64_t size() const { return head + (length - resume); }
  std::int64_t inFile(std::int64_t pos) const { return pos < head ? pos : pos - head + resume; }

  static int read(void* opaque, std::uint8_t* into, int want) {
    auto& s = *static_cast<Spliced*>(opaque);
    const std::int64_t left = s.size() - s.at;
    if (left <= 0) return AVERROR_EOF;
    std::int64_t n = std::min<std::int64_t>(want, left);
    if (s.at < s.head) n = std::min(n, s.head - s.at);
    if (!s.bytes->copy(s.inFile(s.at), static_cast<std::size_t>(n), into)) return AVERROR(EIO);
    s.at += n;
    return static_cast<int>(n);
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& s = *static_cast<Spliced*>(opaque);
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return s.size();
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: s.at = offset; break;
      case SEEK_CUR: s.at += offset; break;
      case SEEK_END: s.at = s.size() + offset; break;
      default: return -1;
    }
    return s.at;
  }
};

}  // namespace

MediaReading readMedia(const std::filesystem::path& path, const MediaReadOptions& options) {
  MediaReading out;
  // The container is read from the same bytes as the packets: the disk's,
  // so that what the cache alone holds of a file is never taken for it.
  FileBytes bytes(path);
  Spliced whole{&bytes, 0, 0, bytes.length()};
  MediaFiles r;
  if (!r.packet) {
    out.problem = "no memory to read it";
    return out;
  }
  if (whole.length < 0) {
    out.problem = "it can't be opened (" + media::avError(AVERROR(bytes.error != 0 ? bytes.error : EIO)) + ")";
    return out;
  }
  constexpr int kReadSize = 1 << 20;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadSize));
  r.io = buffer ? avio_alloc_context(buffer, kReadSize, 0, &whole, &Spliced::read, nullptr, &Spliced::seek) : nullptr;
  if (!r.io) av_free(buffer);
  r.format = r.io ? avformat_alloc_context() : nullptr;
  if (!r.format) {
    out.problem = "no memory to read it";
    return out;
  }
  r.format->pb = r.io;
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
  for (unsigned k = 0; k < r.format->nb_streams; ++k) {
    if (static_cast<int>(k) != index) r.format->streams[k]->discard = AVDISCARD_ALL;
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

  std::optional<PacketSums::Stored> stored;
  if (const AVDictionaryEntry* e = av_dict_get(r.format->metadata, PacketSums::key(index).c_str(), nullptr, 0)) {
    stored = PacketSums::parse(e->value);
  }
  const bool byIndex = indexIsWhole(stream, stored);
  const bool byWritten = !stored && options.written;
  // Nothing vouches for its bytes: each packet is screened, or, where its
  // codec has no screen here or the caller asks, every packet is decoded.
  std::optional<PacketScreen> screen;
  if (!stored && !byWritten) screen = PacketScreen::of(*stream->codecpar);
  const bool decodeAll = !stored && !byWritten &&
                         (options.decodeWholeWithoutSums || !screen || (!movie && options.decodeSoundWholeWithoutSums));
  if (decodeAll) screen.reset();
  out.screened = screen.has_value();
  const double unit = av_q2d(stream->time_base);
  PacketScan scan(r.decoder, stream, movie, options.hole, decodeAll, std::move(stored), bytes,
                  byWritten ? options.written->differences(path) : WrittenSums::Stretches{},
                  byWritten ? options.written->unvouched() : WrittenSums::Stretches{}, std::move(screen));
  int rc = AVERROR_EOF;
  if (byIndex) {
    // Every packet from the index, its bytes read in large blocks.
    const int n = avformat_index_get_entries_count(stream);
    const double frameLength = !movie && stream->codecpar->frame_size > 0 && stream->codecpar->sample_rate > 0
                                   ? static_cast<double>(stream->codecpar->frame_size) / stream->codecpar->sample_rate
                                   : 0;
    for (int i = 0; i < n; ++i) {
      const AVIndexEntry* x = avformat_index_get_entry(stream, i);
      PacketEntry e;
      e.pos = x->pos;
      e.size = x->size;
      e.pts = e.dts = x->timestamp;
      e.time = static_cast<double>(x->timestamp) * unit;
      e.length = frameLength;
      e.key = (x->flags & AVINDEX_KEYFRAME) != 0;
      const auto* data = bytes.inOrder(x->pos, static_cast<std::size_t>(x->size));
      if (!data && bytes.error != 0) {
        rc = AVERROR(bytes.error);
        break;
      }
      scan.take(e, data, nullptr);
    }
  } else {
    // A fragmented file whose demuxer stops short of its end (a fragment's
    // bytes erased or spoiled) is read on from the next whole fragment: the
    // seconds between are a jump in its times, counted as lost.
    const std::int64_t length = bytes.length();
    const std::int64_t head = length > 0 ? headerEnd(bytes, length) : -1;
    out.fragmented = head > 0;
    std::int64_t reached = 0;  // the furthest byte of a packet read
    std::int64_t lastFragment = 0;  // where the packets of the last fragment read begin
    std::unique_ptr<Spliced> spliced;
    AVFormatContext* format = r.format;
    const auto closeSpliced = [&] {
      if (format == r.format) return;
      av_freep(&format->pb->buffer);
      avio_context_free(&format->pb);
      avformat_close_input(&format);
      format = r.format;
    };
    for (int resumed = 0;; ++resumed) {
    while ((rc = av_read_frame(format, r.packet)) >= 0) {
      if (r.packet->stream_index == index) {
        AVPacket* p = r.packet;
        if (spliced && p->pos >= 0) p->pos = spliced->inFile(p->pos);
        if (p->pos >= 0) {
          if (p->pos > reached + 8) lastFragment = p->pos;
          reached = std::max(reached, p->pos + p->size);
        }
        PacketEntry e;
        e.pos = p->pos;
        e.size = p->size;
        e.pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        e.dts = p->dts != AV_NOPTS_VALUE ? p->dts : e.pts;
        e.time = e.pts != AV_NOPTS_VALUE ? static_cast<double>(e.pts) * unit : 0;
        e.length = p->duration > 0 ? static_cast<double>(p->duration) * unit : 0;
        e.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        // Without its place in the file a packet cannot be read again later.
        e.damaged = (p->flags & AV_PKT_FLAG_CORRUPT) != 0 || (p->pos < 0 && !decodeAll);
        scan.take(e, p->data, p);
      }
      av_packet_unref(r.packet);
    }
    if (head <= 0 || resumed >= 64 || reached + 8 >= length) break;
    const std::int64_t next = nextFragment(bytes, std::max(lastFragment, head), length);
    if (next < 0 || next <= (spliced ? spliced->resume : 0)) break;
    closeSpliced();
    spliced = std::make_unique<Spliced>(Spliced{&bytes, head, next, length});
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(1 << 16));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, 1 << 16, 0, spliced.get(), &Spliced::read, nullptr,
                                                  &Spliced::seek)
                             : nullptr;
    AVFormatContext* again = io ? avformat_alloc_context() : nullptr;
    if (!again) {
      if (io) av_freep(&io->buffer);
      else av_free(buffer);
      avio_context_free(&io);
      break;
    }
    again->pb = io;
    if (avformat_open_input(&again, nullptr, r.format->iformat, nullptr) < 0 ||
        static_cast<int>(again->nb_streams) <= index) {
      if (again) avformat_close_input(&again);
      av_freep(&io->buffer);
      avio_context_free(&io);
      break;
    }
    for (unsigned k = 0; k < again->nb_streams; ++k) {
      if (static_cast<int>(k) != index) again->streams[k]->discard = AVDISCARD_ALL;
    }
    format = again;
    lastFragment = next;
    reached = next;
    }
    closeSpliced();
  }
  scan.finish();
  out.frames = scan.packets;
  out.decoded = scan.decoded;
  out.decodedWhole = decodeAll;
  out.summed = scan.summed() || byWritten;

  // Times from the file's start: a movie's from its first picture.
  double origin = 0;
  double interval = 0;
  if (movie && !scan.times.empty()) {
    auto pictures = std::move(scan.times);
    std::sort(pictures.begin(), pictures.end());
    origin = pictures.front();
    for (auto& t : pictures) t -= origin;
    std::vector<double> steps;
    for (std::size_t i = 1; i < pictures.size(); ++i) steps.push_back(pictures[i] - pictures[i - 1]);
    if (!steps.empty()) {
      std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
      interval = steps[steps.size() / 2];
    } else if (const AVRational rate = stream->avg_frame_rate; rate.num > 0 && rate.den > 0) {
      interval = av_q2d(av_inv_q(rate));
    }
    // A movie's pictures last until the next one in its index, however
    // far: their own length is the movie's usual interval.
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      const double from = pictures[i - 1] + interval;
      if (pictures[i] - from > options.hole) out.holes.emplace_back(from, pictures[i]);
    }
    out.end = pictures.back() + interval;
  } else if (!scan.times.empty()) {
    out.end = std::max(scan.soundEnd, 0.0);
    out.holes = std::move(scan.soundHoles);
  }
  // The last frames do not decode: the file ends where the last clean one does.
  if (scan.errors > 0 && scan.lastErrorAt >= scan.lastClean.value_or(-std::numeric_limits<double>::infinity())) {
    const double clean = scan.lastClean ? *scan.lastClean - origin + (movie ? interval : 0) : 0;
    out.end = std::min(out.end, std::max(clean, 0.0));
  }

  // Damage the file's end already leaves out is not told again.
  for (const auto& [from, to] : scan.damaged) {
    const double a = std::max(from - origin, 0.0);
    const double b = std::min(to - origin, out.end);
    if (a < out.end && b > a) out.damaged.emplace_back(a, b);
  }
  std::sort(out.damaged.begin(), out.damaged.end());
  // A stretch decoded twice (two doubts from one key frame) is one.
  std::vector<std::pair<double, double>> merged;
  for (const auto& d : out.damaged) {
    if (!merged.empty() && d.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, d.second);
    } else {
      merged.push_back(d);
    }
  }
  out.damaged = std::move(merged);

  if (rc != AVERROR_EOF) {
    out.problem = "it can't be read past " + tenthsOf(out.end) + " s (" + media::avError(rc) + ")";
  } else if (scan.errors > 0) {
    // In step with the clean frame's end: a sound frame's error is at its start.
    out.brokenTail = scan.altered.empty() && !scan.countDiffers && scan.lastClean &&
                     scan.firstError >= *scan.lastClean - 1e-3;
    out.problem = std::to_string(scan.errors) + (scan.errors == 1 ? " frame" : " frames") + " from " +
                  tenthsOf(scan.firstError - origin) + " s on can't be decoded";
  } else if (!scan.altered.empty()) {
    out.problem = "what it holds from " + tenthsOf(scan.altered.front().first - origin) + " s to " +
                  tenthsOf(scan.altered.back().second - origin) + " s is not what was written";
  } else if (scan.countDiffers) {
    out.problem = "it holds " + std::to_string(scan.packets) + " of the " + std::to_string(scan.storedPackets()) +
                  " frames written";
  } else if (out.frames == 0) {
    out.problem = "it holds no frame";
  }
  return out;
}

}  // namespace corvel::platform
