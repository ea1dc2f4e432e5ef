#include "src/platform/media/places_kept.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/platform/media/file_bytes.h"
#include "src/platform/media/packet_sums.h"

namespace corvel::platform::media {
namespace {

// Past this, what the muxer writes beside the packets is not an index.
constexpr std::size_t kMostIndex = 256u << 20;
constexpr std::size_t kPageSize = 4096;

std::uint64_t readBe(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void putBe(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct Box {
  std::string_view type;
  std::string_view body;
  std::string_view whole;
};

// The boxes that tile `body`; none when they do not.
std::optional<std::vector<Box>> boxesIn(std::string_view body) {
  std::vector<Box> out;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 8) return std::nullopt;
    std::uint64_t size = readBe(body.data() + at, 4);
    std::size_t head = 8;
    if (size == 1) {
      if (body.size() - at < 16) return std::nullopt;
      size = readBe(body.data() + at + 8, 8);
      head = 16;
    }
    if (size < head || size > body.size() - at) return std::nullopt;
    out.push_back({body.substr(at + 4, 4), body.substr(at + head, size - head), body.substr(at, size)});
    at += size;
  }
  return out;
}

std::string boxOf(std::string_view type, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 8);
  putBe(out, body.size() + 8, 4);
  out.append(type);
  out.append(body);
  return out;
}

using BodyEdit = std::function<std::optional<std::string>(std::string_view body)>;

// `box` with the one box at `path` below it remade by `edit` (and the
// sizes of those between made to fit); none when any step of the path is
// not exactly one box.
std::optional<std::string> remade(const Box& box, std::span<const std::string_view> path, const BodyEdit& edit) {
  if (path.empty()) {
    const auto body = edit(box.body);
    return body ? std::optional(boxOf(box.type, *body)) : std::nullopt;
  }
  const auto inside = boxesIn(box.body);
  if (!inside) return std::nullopt;
  std::string body;
  int found = 0;
  for (const auto& b : *inside) {
    if (b.type != path.front()) {
      body.append(b.whole);
      continue;
    }
    const auto again = ++found == 1 ? remade(b, path.subspan(1), edit) : std::nullopt;
    if (!again) return std::nullopt;
    body += *again;
  }
  return found == 1 ? std::optional(boxOf(box.type, body)) : std::nullopt;
}

// The sample table pointed at the packets where they lie: each run of
// packets that follow one another in the file is one chunk. None when the
// muxer's sizes are not the packets' own.
std::optional<std::string> tablePointedAt(std::string_view stbl, const std::vector<AVIndexEntry>& places) {
  const auto inside = boxesIn(stbl);
  if (!inside) return std::nullopt;
  std::vector<std::int64_t> offsets;
  std::vector<std::uint32_t> perChunk;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (i == 0 || places[i].pos != places[i - 1].pos + places[i - 1].size) {
      offsets.push_back(places[i].pos);
      perChunk.push_back(0);
    }
    ++perChunk.back();
  }
  std::string stsc(4, '\0');
  std::string runs;
  std::uint32_t entries = 0;
  for (std::size_t c = 0; c < perChunk.size(); ++c) {
    if (c > 0 && perChunk[c] == perChunk[c - 1]) continue;
    putBe(runs, c + 1, 4);
    putBe(runs, perChunk[c], 4);
    putBe(runs, 1, 4);
    ++entries;
  }
  putBe(stsc, entries, 4);
  stsc += runs;
  const bool wide = offsets.back() > static_cast<std::int64_t>(UINT32_MAX);
  std::string stco(4, '\0');
  putBe(stco, offsets.size(), 4);
  for (const auto at : offsets) putBe(stco, static_cast<std::uint64_t>(at), wide ? 8 : 4);

  std::string out;
  bool sized = false, chunked = false, placed = false;
  for (const auto& b : *inside) {
    if (b.type == "stsz") {
      if (b.body.size() < 12) return std::nullopt;
      const auto each = readBe(b.body.data() + 4, 4);
      const auto count = readBe(b.body.data() + 8, 4);
      if (count != places.size() || (each == 0 && b.body.size() < 12 + 4 * places.size())) return std::nullopt;
      for (std::size_t i = 0; i < places.size(); ++i) {
        const auto size = each != 0 ? each : readBe(b.body.data() + 12 + 4 * i, 4);
        if (size != static_cast<std::uint64_t>(places[i].size)) return std::nullopt;
      }
      sized = true;
      out.append(b.whole);
    } else if (b.type == "stsc") {
      if (chunked) return std::nullopt;
      chunked = true;
      out += boxOf("stsc", stsc);
    } else if (b.type == "stco" || b.type == "co64") {
      if (placed) return std::nullopt;
      placed = true;
      out += boxOf(wide ? "co64" : "stco", stco);
    } else {
      out.append(b.whole);
    }
  }
  if (!sized || !chunked || !placed) return std::nullopt;
  return out;
}

// What FFmpeg's muxer writes for the packets, all but their bytes: the
// packets themselves come from one buffer of zeros, handed to the sink
// as they are (the context writes directly), and are only counted.
struct IndexCapture {
  const std::uint8_t* zerosFrom = nullptr;
  const std::uint8_t* zerosTo = nullptr;
  std::int64_t at = 0;
  std::int64_t end = 0;
  std::string head;             // what precedes the packets
  std::int64_t packetsAt = -1;  // where the packets begin
  std::int64_t packetBytes = 0;
  std::string tail;  // what follows them
  std::int64_t tailAt = -1;
  bool stray = false;  // a write among the packets, or too much beside them

  static int write(void* opaque, uint8_t* data, int size) {
    auto& c = *static_cast<IndexCapture*>(opaque);
    if (size <= 0) return size;
    const auto n = static_cast<std::size_t>(size);
    if (data >= c.zerosFrom && data + n <= c.zerosTo) {
      if (c.packetsAt < 0) c.packetsAt = c.at;
      if (c.tailAt >= 0 || c.at != c.packetsAt + c.packetBytes) c.stray = true;
      c.packetBytes += size;
    } else if (c.packetsAt < 0 || c.at + size <= c.packetsAt) {
      c.stray = c.stray || !put(c.head, c.at, data, n);
    } else if (c.at >= c.packetsAt + c.packetBytes) {
      if (c.tailAt < 0) c.tailAt = c.packetsAt + c.packetBytes;
      c.stray = c.stray || !put(c.tail, c.at - c.tailAt, data, n);
    } else {
      c.stray = true;
    }
    c.at += size;
    c.end = std::max(c.end, c.at);
    return c.stray ? AVERROR(EINVAL) : size;
  }
  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto& c = *static_cast<IndexCapture*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return c.end;
      case SEEK_SET: c.at = offset; break;
      case SEEK_CUR: c.at += offset; break;
      case SEEK_END: c.at = c.end + offset; break;
      default: return AVERROR(EINVAL);
    }
    return c.at;
  }
  static bool put(std::string& into, std::int64_t at, const uint8_t* data, std::size_t n) {
    if (at < 0 || static_cast<std::size_t>(at) + n > kMostIndex) return false;
    if (into.size() < static_cast<std::size_t>(at) + n) into.resize(static_cast<std::size_t>(at) + n);
    std::memcpy(into.data() + at, data, n);
    return true;
  }
};

struct Muxer {
  AVFormatContext* context = nullptr;
  IndexCapture capture;
  ~Muxer() {
    if (!context) return;
    if (context->pb) {
      av_freep(&context->pb->buffer);
      avio_context_free(&context->pb);
    }
    avformat_free_context(context);
  }
};

// Writes what it is given at `at`, past the cache in whole pages where it
// can and through it for the rest.
struct Writer {
  int fd = -1;
  int directFd = -1;
  ~Writer() {
    if (directFd >= 0) ::close(directFd);
    if (fd >= 0) ::close(fd);
  }
  int put(std::int64_t at, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    const std::size_t whole = size / kPageSize * kPageSize;
    while (directFd >= 0 && done < whole && at % static_cast<std::int64_t>(kPageSize) == 0) {
      const ssize_t n = ::pwrite(directFd, data + done, whole - done, at + static_cast<std::int64_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL) {
        // A file system that writes only through its cache.
        ::close(directFd);
        directFd = -1;
        break;
      }
      if (n < 0) return errno;
      if (n == 0 || n % static_cast<ssize_t>(kPageSize) != 0) {
        done += static_cast<std::size_t>(n);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<std::int64_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }
};

// Where the first fragment begins: the first top-level `moof` after the
// file's header boxes; -1 when there is none.
std::int64_t firstFragment(FileBytes& bytes, std::int64_t length) {
  std::int64_t at = 0;
  char head[8];
  while (at + 8 <= length && bytes.copy(at, 8, reinterpret_cast<std::uint8_t*>(head))) {
    if (std::memcmp(head + 4, "moof", 4) == 0) return at;
    const auto size = static_cast<std::int64_t>(readBe(head, 4));
    if (size < 8) return -1;
    at += size;
  }
  return -1;
}

}  // namespace

void pointAtPlace(AVPacket& p, const std::vector<AVIndexEntry>& places, std::size_t i, uint8_t* data,
                  std::int64_t& duration) {
  const AVIndexEntry& e = places[i];
  if (i + 1 < places.size()) duration = places[i + 1].timestamp - e.timestamp;
  p.data = data;
  p.size = e.size;
  p.pts = p.dts = e.timestamp;
  p.duration = duration;
  p.flags = ((e.flags & AVINDEX_KEYFRAME) ? AV_PKT_FLAG_KEY : 0) |
            ((e.flags & AVINDEX_DISCARD_FRAME) ? AV_PKT_FLAG_DISCARD : 0);
  p.stream_index = 0;
  p.pos = -1;
}

int finishKeepingPlaces(const std::filesystem::path& path, const std::filesystem::path& temporary,
                        AVFormatContext* input, const std::vector<AVIndexEntry>& places,
                        const AVOutputFormat* format, const std::function<void(AVStream*, int)>& adjust,
                        const WrittenSums* written) {
  if (input->nb_streams != 1 || places.empty()) return kNotKeepingPlaces;
  // Read past the cache: gigabytes read once would otherwise be copied
  // into it and out again.
  FileBytes bytes(path, FileBytes::Through::disk);
  const std::int64_t length = bytes.length();
  if (length < 0) return bytes.error != 0 ? bytes.error : EIO;
  const std::int64_t fragments = firstFragment(bytes, length);
  if (fragments < 0 || places.front().pos < fragments || places.back().pos + places.back().size > length) {
    return kNotKeepingPlaces;
  }

  // The index, from the packets' times and sizes.
  Muxer m;
  if (avformat_alloc_output_context2(&m.context, format, nullptr, nullptr) < 0 || !m.context) return ENOMEM;
  int biggest = 0;
  for (const auto& e : places) biggest = std::max(biggest, e.size);
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(biggest) + AV_INPUT_BUFFER_PADDING_SIZE);
  m.capture.zerosFrom = zeros.data();
  m.capture.zerosTo = zeros.data() + zeros.size();
  constexpr int kIoBuffer = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return ENOMEM;
  m.context->pb = avio_alloc_context(buffer, kIoBuffer, 1, &m.capture, nullptr, &IndexCapture::write,
                                     &IndexCapture::seek);
  if (!m.context->pb) {
    av_free(buffer);
    return ENOMEM;
  }
  m.context->pb->direct = 1;
  m.context->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVStream* source = input->streams[0];
  AVStream* target = avformat_new_stream(m.context, nullptr);
  if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) return ENOMEM;
  target->codecpar->codec_tag = 0;
  target->time_base = source->time_base;
  target->avg_frame_rate = source->avg_frame_rate;
  if (adjust) adjust(target, 0);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+use_metadata_tags", 0);
  const int header = avformat_write_header(m.context, &options);
  av_dict_free(&options);
  if (header < 0) return kNotKeepingPlaces;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> p(av_packet_alloc(), [](AVPacket* x) { av_packet_free(&x); });
  if (!p) return ENOMEM;
  std::int64_t duration = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    pointAtPlace(*p, places, i, zeros.data(), duration);
    av_packet_rescale_ts(p.get(), source->time_base, target->time_base);
    const int rc = av_write_frame(m.context, p.get());
    p->data = nullptr;
    p->size = 0;
    if (rc < 0 || m.capture.stray) return kNotKeepingPlaces;
  }

  // The ordinary file's head, in the bytes before the first fragment: the
  // muxer's `ftyp`, a `free` box over the rest of the fragmented file's
  // header, and the head of one `mdat` that holds every fragment.
  const std::string_view muxed = m.capture.head;
  const auto ftypSize = muxed.size() >= 8 ? readBe(muxed.data(), 4) : 0;
  if (ftypSize < 8 || ftypSize > muxed.size() || muxed.substr(4, 4) != "ftyp") return kNotKeepingPlaces;
  std::string head(muxed.substr(0, ftypSize));
  const std::int64_t mdatAt = fragments - 16;
  if (mdatAt - static_cast<std::int64_t>(head.size()) < 8) return kNotKeepingPlaces;
  head += boxOf("free", std::string(static_cast<std::size_t>(mdatAt) - head.size() - 8, '\0'));
  putBe(head, 1, 4);
  head += "mdat";
  putBe(head, static_cast<std::uint64_t>(length - mdatAt), 8);

  Writer out;
  out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out.fd < 0) return errno;
  out.directFd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_DIRECT);

  // The file's bytes, a block at a time: compared with what the writer
  // handed over and summed packet by packet as read, then written where
  // they were, the fragments' own boxes wiped.
  std::optional<WrittenSums::Comparison> comparison;
  if (written) comparison.emplace(*written);
  PacketSums sums;
  std::size_t next = 0;             // the packet whose bytes come next
  std::int64_t nextBox = fragments;  // the next top-level box after the header
  std::int64_t wipeFrom = 0, wipeTo = 0;
  for (std::int64_t pos = 0; pos < length;) {
    std::size_t n = 0;
    std::uint8_t* data = bytes.block(pos, n);
    if (!data || n == 0) return bytes.error != 0 ? bytes.error : EIO;
    n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), length - pos));
    const std::int64_t end = pos + static_cast<std::int64_t>(n);
    if (comparison) comparison->take(pos, data, n);
    for (; next < places.size() && places[next].pos < end; ++next) {
      const AVIndexEntry& e = places[next];
      const std::int64_t from = std::max(e.pos, pos);
      const std::int64_t to = std::min(e.pos + e.size, end);
      sums.addPart(data + (from - pos), static_cast<std::size_t>(to - from));
      if (e.pos + e.size > end) break;
      sums.endPacket();
    }
    for (;;) {
      if (wipeTo > pos) {
        const std::int64_t from = std::max(wipeFrom, pos);
        const std::int64_t to = std::min(wipeTo, end);
        if (to > from) std::memset(data + (from - pos), 0, static_cast<std::size_t>(to - from));
      }
      if (nextBox < 0 || nextBox >= end) break;
      char box[16];
      if (nextBox + 16 > length) break;
      if (nextBox + 16 <= end) {
        std::memcpy(box, data + (nextBox - pos), 16);
      } else if (!bytes.copy(nextBox, 16, reinterpret_cast<std::uint8_t*>(box))) {
        break;
      }
      auto size = static_cast<std::int64_t>(readBe(box, 4));
      if (size == 1) size = static_cast<std::int64_t>(readBe(box + 8, 8));
      if (size < 8 || size > length - nextBox) {
        nextBox = -1;
        break;
      }
      if (std::memcmp(box + 4, "moof", 4) == 0) {
        wipeFrom = nextBox;
        wipeTo = nextBox + size;
      }
      nextBox += size;
    }
    if (pos < static_cast<std::int64_t>(head.size())) {
      std::memcpy(data, head.data() + pos, std::min(n, head.size() - static_cast<std::size_t>(pos)));
    }
    if (const int why = out.put(pos, data, n); why != 0) return why;
    pos = end;
  }
  if (next != places.size()) return EIO;

  if (comparison) {
    // Where the disk no longer holds what was written: the packets there,
    // or, where no packet lies, the one after (else the last).
    for (const auto& [from, to] : comparison->finish(bytes)) {
      auto it = std::lower_bound(places.begin(), places.end(), from,
                                 [](const AVIndexEntry& e, std::int64_t at) { return e.pos + e.size <= at; });
      bool any = false;
      for (; it != places.end() && it->pos < to; ++it) {
        sums.spoil(it - places.begin());
        any = true;
      }
      if (!any) sums.spoil(it != places.end() ? it - places.begin() : static_cast<std::int64_t>(places.size()) - 1);
    }
  }
  av_dict_set(&m.context->metadata, PacketSums::key(0).c_str(), sums.text().c_str(), 0);
  if (av_write_trailer(m.context) < 0 || m.capture.stray || m.capture.tailAt < 0) return kNotKeepingPlaces;
  const auto tail = boxesIn(m.capture.tail);
  if (!tail || tail->size() != 1 || tail->front().type != "moov") return kNotKeepingPlaces;
  constexpr std::string_view kToTable[] = {"trak", "mdia", "minf", "stbl"};
  const auto moov = remade(tail->front(), kToTable, [&](std::string_view stbl) { return tablePointedAt(stbl, places); });
  if (!moov) return kNotKeepingPlaces;
  if (const int why = out.put(length, reinterpret_cast<const std::uint8_t*>(moov->data()), moov->size()); why != 0) {
    return why;
  }
  if (::fdatasync(out.fd) != 0) return errno;
  return 0;
}

}  // namespace corvel::platform::media
