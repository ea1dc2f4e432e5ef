#include "src/platform/media/media_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/atomic_file.h"
#include "src/base/log.h"
#include "src/platform/media/aac_file_writer.h"
#include "src/platform/media/file_bytes.h"
#include "src/platform/media/packet_sums.h"
#include "src/platform/media/places_kept.h"

namespace corvel::platform::media {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
// Written past the cache: blocks this large, in memory and at places
// aligned to whole pages.
constexpr std::size_t kDirectBlock = 4u << 20;
constexpr std::size_t kPage = 4096;

using InputFile = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

InputFile openInput(const std::filesystem::path& path) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) input = nullptr;
  InputFile file(input, [](AVFormatContext* c) { avformat_close_input(&c); });
  if (file && (avformat_find_stream_info(file.get(), nullptr) < 0 || file->nb_streams == 0)) file.reset();
  return file;
}

// Where every packet of a one-stream fragmented file lies, once all its
// fragments are parsed without reading a packet's bytes: its packets can
// then be copied from large reads, not read one by one. None when the file
// is not one to copy this way (several streams, pictures out of their
// order, packets out of place, bytes it does not hold).
std::optional<std::vector<AVIndexEntry>> packetPlaces(AVFormatContext* input, const std::filesystem::path& path) {
  if (input->nb_streams != 1 || input->streams[0]->codecpar->video_delay > 0) return std::nullopt;
  AVStream* stream = input->streams[0];
  stream->discard = AVDISCARD_ALL;
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> p(av_packet_alloc(), [](AVPacket* x) { av_packet_free(&x); });
  int rc = 0;
  while (p && (rc = av_read_frame(input, p.get())) >= 0) av_packet_unref(p.get());
  if (!p || rc != AVERROR_EOF) return std::nullopt;
  std::vector<AVIndexEntry> places;
  const int n = avformat_index_get_entries_count(stream);
  places.reserve(static_cast<std::size_t>(std::max(n, 0)));
  std::int64_t end = 0;
  for (int i = 0; i < n; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(stream, i);
    if (!e || e->pos < end || e->size <= 0 || (i > 0 && e->timestamp <= places.back().timestamp)) return std::nullopt;
    end = e->pos + e->size;
    places.push_back(*e);
  }
  if (places.empty() || FileBytes(path).length() < end) return std::nullopt;
  return places;
}

// An FFmpeg error as errno: its own when it carries one, else EIO.
int errnoOf(int rc) {
  const int code = -rc;
  return rc < 0 && code < 4096 ? code : EIO;
}

// A file the writers could not create, and why (errno).
class CannotCreate final : public MediaFileError {
 public:
  CannotCreate(const std::string& text, int error) : MediaFileError(text), error(error) {}
  int error;
};

// A packet copied, where it lay in the fragmented file.
struct CopiedPacket {
  std::int64_t pos = 0;
  std::int64_t size = 0;
  std::size_t stream = 0;
  std::int64_t index = 0;  // in its stream
};

// Spoils the sums of the packets whose bytes lie where the disk changed the
// file; a change where no packet lies (the boxes that place and time
// them) spoils the packets that follow it, else the last one.
void spoilDamaged(std::vector<PacketSums>& sums, std::vector<CopiedPacket> copied,
                  const std::vector<std::pair<std::int64_t, std::int64_t>>& damaged) {
  if (copied.empty() || damaged.empty()) return;
  std::sort(copied.begin(), copied.end(), [](const auto& a, const auto& b) { return a.pos < b.pos; });
  for (const auto& [from, to] : damaged) {
    auto it = std::lower_bound(copied.begin(), copied.end(), from,
                               [](const CopiedPacket& c, std::int64_t at) { return c.pos + c.size <= at; });
    bool any = false;
    for (; it != copied.end() && it->pos < to; ++it) {
      sums[it->stream].spoil(it->index);
      any = true;
    }
    if (!any) {
      const auto& next = it != copied.end() ? *it : copied.back();
      sums[next.stream].spoil(next.index);
    }
  }
}

int remux(const std::filesystem::path& path, const std::filesystem::path& temporary, const AVOutputFormat* format,
           const std::function<void(AVStream*, int)>& adjust, const WrittenSums* written) {
  auto input = openInput(path);
  if (!input) return EIO;
  auto places = packetPlaces(input.get(), path);
  if (places) {
    const int kept = finishKeepingPlaces(path, temporary, input.get(), *places, format, adjust, written);
    if (kept != kNotKeepingPlaces) return kept;
  }
  // Where the disk no longer holds what the writer gave it: compared on the
  // very bytes copied (read once, from memory while the cache holds them),
  // the rest of the file read for it alone.
  std::optional<WrittenSums::Comparison> comparison;
  if (written) comparison.emplace(*written);
  FileBytes bytes(path, FileBytes::Through::cache);
  if (comparison && places) {
    bytes.watch(WrittenSums::kBlock, [&](std::int64_t pos, const std::uint8_t* data, std::size_t size) {
      comparison->take(pos, data, size);
    });
  }
  std::vector<CopiedPacket> copied;
  // Read from the start again, packet by packet.
  if (!places && !(input = openInput(path))) return EIO;
  Output out(temporary, format, /*direct=*/true);
  // What the disk said, before FFmpeg's word for it.
  const auto failed = [&out](int rc) { return out.sink.error != 0 ? out.sink.error : errnoOf(rc); };
  // Nothing reads the rewrite before it is whole: it goes to the disk in
  // full blocks, not a write for every packet, which a disk that takes long
  // for each write (and takes no writes past its cache) would make minutes of.
  out.context->flush_packets = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* source = input->streams[i];
    AVStream* target = avformat_new_stream(out.context, nullptr);
    if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0) return ENOMEM;
    target->codecpar->codec_tag = 0;
    target->time_base = source->time_base;
    target->avg_frame_rate = source->avg_frame_rate;
    if (adjust) adjust(target, static_cast<int>(i));
  }
  // Keys of our own (the packets' sums) are written as they are named.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+use_metadata_tags", 0);
  const int header = avformat_write_header(out.context, &options);
  av_dict_free(&options);
  if (header < 0) return failed(header);
  // The sums of what this file holds, packet by packet, travel in it: its
  // read-back compares them rather than decoding every packet.
  std::vector<PacketSums> sums(input->nb_streams);
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> p(av_packet_alloc(), [](AVPacket* x) { av_packet_free(&x); });
  if (!p) return ENOMEM;
  if (places) {
    const AVRational from = input->streams[0]->time_base;
    const AVRational to = out.context->streams[0]->time_base;
    std::int64_t duration = 0;
    for (std::size_t i = 0; i < places->size(); ++i) {
      const AVIndexEntry& e = (*places)[i];
      const auto* data = bytes.inOrder(e.pos, static_cast<std::size_t>(e.size));
      if (!data) return EIO;
      // Not the packet's owner: the bytes stay in the block they were read into.
      pointAtPlace(*p, *places, i, const_cast<uint8_t*>(data), duration);
      if (written) copied.push_back({e.pos, e.size, 0, sums[0].packets()});
      sums[0].add(data, static_cast<std::size_t>(e.size));
      av_packet_rescale_ts(p.get(), from, to);
      const int rc = av_write_frame(out.context, p.get());
      p->data = nullptr;
      p->size = 0;
      if (rc < 0) return failed(rc);
    }
  } else {
    int rc = 0;
    while ((rc = av_read_frame(input.get(), p.get())) >= 0) {
      const int index = p->stream_index;
      auto& streamSums = sums[static_cast<std::size_t>(index)];
      if (written) copied.push_back({p->pos, p->size, static_cast<std::size_t>(index), streamSums.packets()});
      streamSums.add(p->data, static_cast<std::size_t>(p->size));
      av_packet_rescale_ts(p.get(), input->streams[index]->time_base, out.context->streams[index]->time_base);
      p->pos = -1;
      rc = av_write_frame(out.context, p.get());
      av_packet_unref(p.get());
      if (rc < 0) return failed(rc);
    }
    if (rc != AVERROR_EOF) return errnoOf(rc);
  }
  if (comparison) spoilDamaged(sums, std::move(copied), comparison->finish(path));
  for (std::size_t i = 0; i < sums.size(); ++i) {
    av_dict_set(&out.context->metadata, PacketSums::key(static_cast<int>(i)).c_str(), sums[i].text().c_str(), 0);
  }
  if (const int rc = av_write_trailer(out.context); rc < 0) return failed(rc);
  out.flushAndSync(true);
  return out.sink.error;
}

}  // namespace

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

// Writes what it can of `data`; the bytes written, or -errno with none.
ssize_t writeSome(int fd, const uint8_t* data, std::size_t size, int* why) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

int FileSink::write(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<FileSink*>(opaque);
  if (size <= 0) return size;
  if (self->sums) self->written.write(self->at, data, static_cast<std::size_t>(size));
  const std::int64_t place = self->at;
  self->at += size;
  if (self->directFd >= 0 && self->putDirect(place, data, static_cast<std::size_t>(size))) {
    return self->error != 0 ? AVERROR(self->error) : size;
  }
  if (self->gathers) {
    self->gathered.insert(self->gathered.end(), data, data + size);
    return size;
  }
  return self->put(data, static_cast<std::size_t>(size), size);
}

bool FileSink::putDirect(std::int64_t place, const uint8_t* data, std::size_t size) {
  if (!staged && place == stagedAt) staged.reset(static_cast<uint8_t*>(std::aligned_alloc(kPage, kDirectBlock)));
  if (!staged || place != stagedAt + static_cast<std::int64_t>(stagedLength)) {
    endDirect();
    if (fd >= 0) ::lseek(fd, place, SEEK_SET);
    touchedFrom = std::min(touchedFrom, place);
    return false;
  }
  while (size > 0) {
    const auto n = std::min(size, kDirectBlock - stagedLength);
    std::memcpy(staged.get() + stagedLength, data, n);
    stagedLength += n;
    data += n;
    size -= n;
    if (stagedLength < kDirectBlock) break;
    std::size_t done = 0;
    while (done < kDirectBlock) {
      const ssize_t w = ::pwrite(directFd, staged.get() + done, kDirectBlock - done, stagedAt + static_cast<std::int64_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0 || w % static_cast<ssize_t>(kPage) != 0) break;
      done += static_cast<std::size_t>(w);
    }
    dirty = dirty || done > 0;
    if (done < kDirectBlock) {
      // Refused past the cache: what is left of the block, and the rest,
      // go through it.
      std::memmove(staged.get(), staged.get() + done, stagedLength - done);
      stagedLength -= done;
      stagedAt += static_cast<std::int64_t>(done);
      if (endDirect() && size > 0) put(data, size, 0);
      return true;
    }
    stagedAt += kDirectBlock;
    stagedLength = 0;
  }
  return true;
}

bool FileSink::endDirect() {
  if (directFd < 0) return true;
  ::close(directFd);
  directFd = -1;
  bool fine = true;
  // The descriptor that writes through the cache goes on where the staged bytes end.
  touchedFrom = std::min(touchedFrom, stagedAt);
  if (fd >= 0 && ::lseek(fd, stagedAt, SEEK_SET) == stagedAt && stagedLength > 0) {
    int why = 0;
    if (writeSome(fd, staged.get(), stagedLength, &why) != static_cast<ssize_t>(stagedLength)) {
      if (error == 0) error = why != 0 ? why : EIO;
      fine = false;
    }
    dirty = true;
  }
  staged.reset();
  stagedAt += static_cast<std::int64_t>(stagedLength);
  stagedLength = 0;
  return fine;
}

bool FileSink::push() {
  if (gathered.empty()) return true;
  std::vector<uint8_t> bytes;
  bytes.swap(gathered);
  return put(bytes.data(), bytes.size(), 0) >= 0;
}

int FileSink::put(const uint8_t* data, std::size_t bytes, int size) {
  FileSink* self = this;
  if (self->stalled() && !self->retry()) {
    if (self->held.size() + bytes > kMostHeld) {
      if (self->error == 0) self->error = self->stall;
      return AVERROR(self->stall);
    }
    self->held.insert(self->held.end(), data, data + bytes);
    return size;
  }
  int why = 0;
  const auto done = static_cast<std::size_t>(writeSome(self->fd, data, bytes, &why));
  if (done > 0) self->dirty = true;
  if (done < bytes && !self->holds) {
    if (self->error == 0) self->error = why;
    return AVERROR(why);
  }
  if (done < bytes) {
    self->stall = why;
    self->held.assign(data + done, data + bytes);
  }
  return size;
}

bool FileSink::retry() {
  if (held.empty()) return true;
  int why = 0;
  const auto done = static_cast<std::size_t>(writeSome(fd, held.data(), held.size(), &why));
  if (done > 0) dirty = true;
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(done));
  if (!held.empty()) {
    stall = why;
    return false;
  }
  held.shrink_to_fit();
  stall = 0;
  return true;
}

void FileSink::markWhole() {
  if (fd < 0 || stalled()) return;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0) whole = at;
}

void FileSink::cutToWhole() {
  held.clear();
  held.shrink_to_fit();
  if (fd >= 0 && ::ftruncate(fd, whole) == 0) ::lseek(fd, whole, SEEK_SET);
  touchedFrom = std::min(touchedFrom, whole);
  written.cut(whole);
  at = whole;
}

int64_t FileSink::seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<FileSink*>(opaque);
  // A seek lands among bytes the file does not have yet.
  if (!self->endDirect()) return AVERROR(self->error);
  if (!self->push() || (self->stalled() && !self->retry())) return AVERROR(self->stall ? self->stall : EIO);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(self->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
  if (at < 0) return AVERROR(errno);
  self->at = at;
  self->touchedFrom = std::min<std::int64_t>(self->touchedFrom, at);
  return static_cast<int64_t>(at);
}

FileSink::Keeping::~Keeping() {
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
}

namespace {

// Copies [from, to) of one file into the same places of another.
// The bytes free on the disk that holds `fd`; none known when it won't say.
std::optional<std::uintmax_t> roomBeside(int fd) {
  struct statvfs room {};
  if (::fstatvfs(fd, &room) != 0) return std::nullopt;
  return static_cast<std::uintmax_t>(room.f_bavail) * room.f_frsize;
}

int copyRange(int in, int out, std::int64_t from, std::int64_t to) {
  std::vector<uint8_t> chunk(1 << 20);
  while (from < to) {
    // The other files on the disk write on beside the copy: it gives way
    // before it takes the last of the room from them.
    if (const auto room = roomBeside(out); room && *room < FileSink::kKeepFloor) return ENOSPC;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(to - from, static_cast<std::int64_t>(chunk.size())));
    const ssize_t n = ::pread(in, chunk.data(), want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(out, chunk.data() + done, static_cast<std::size_t>(n - done), from + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
    from += n;
  }
  return 0;
}

}  // namespace

int FileSink::keepAt(const std::filesystem::path& path, bool& rewritten) {
  rewritten = false;
  Keeping keeping;
  bool needed = false;
  if (const int why = beginKeep(path, keeping, needed); why != 0 || !needed) return why;
  // From the thread that writes: nothing writes beside the copy.
  std::mutex alone;
  if (const int why = copyKept(keeping, alone); why != 0) {
    abandonKeep(path, keeping);
    return why;
  }
  return endKeep(path, keeping, rewritten);
}

std::int64_t FileSink::pendingFrom() const {
  if (directFd >= 0) return stagedAt;
  const off_t at = fd >= 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
  return at < 0 ? 0 : static_cast<std::int64_t>(at);
}

int FileSink::beginKeep(const std::filesystem::path& path, Keeping& keeping, bool& needed) {
  needed = false;
  if (fd < 0) return 0;
  struct stat own {};
  struct stat there {};
  if (::fstat(fd, &own) != 0) return errno;
  if (::stat(path.c_str(), &there) == 0 && there.st_dev == own.st_dev && there.st_ino == own.st_ino) return 0;
  // A copy the disk has no room for would fill it beside the other files
  // being written (the sound among them) and then be thrown away, again at
  // every try: it is not begun until the room is there.
  struct statvfs room {};
  const auto size = static_cast<std::uintmax_t>(own.st_size);
  if (::statvfs(path.parent_path().c_str(), &room) == 0 &&
      static_cast<std::uintmax_t>(room.f_bavail) * room.f_frsize < size + size / 32 + kKeepFloor) {
    return ENOSPC;
  }
  // The descriptor's own link reaches the file even once it has no name.
  keeping.from = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (keeping.from < 0) return errno;
  keeping.to = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (keeping.to < 0) return errno;
  // Written from here on, whatever lies before it: a seek back lowers it.
  const std::int64_t pending = pendingFrom();
  keeping.copied = std::min(static_cast<std::int64_t>(own.st_size), pending);
  touchedFrom = pending;
  needed = true;
  return 0;
}

int FileSink::copyKept(Keeping& keeping, std::mutex& io) {
  constexpr std::int64_t kLeftForTheEnd = 16 * 1024;
  std::int64_t from = 0;
  std::int64_t added = INT64_MAX;
  for (int round = 0; round < 64; ++round) {
    if (const int why = copyRange(keeping.from, keeping.to, from, keeping.copied); why != 0) return why;
    // What the writer did since the last round, at one moment: the bytes
    // before `pending` are in the file, and from now on only what is
    // written there again, or after it, needs copying again. Without this
    // the end would copy all that came since the copy began with the
    // writer waiting, which on a slow disk is a hole in the movie.
    std::int64_t pending = 0;
    std::int64_t touched = 0;
    std::int64_t size = 0;
    {
      std::lock_guard lock(io);
      struct stat now {};
      if (::fstat(keeping.from, &now) != 0) return errno;
      pending = pendingFrom();
      touched = std::exchange(touchedFrom, pending);
      size = std::min(static_cast<std::int64_t>(now.st_size), pending);
    }
    const std::int64_t redo = std::min(touched, keeping.copied);
    const std::int64_t more = size - redo;
    // A disk that reads no faster than the writer writes: the end copies the rest.
    if (more <= kLeftForTheEnd || more >= added) {
      std::lock_guard lock(io);
      touchedFrom = std::min(touchedFrom, redo);
      break;
    }
    added = more;
    from = redo;
    keeping.copied = size;
  }
  // What was copied reaches the disk now, beside the writer: the end's own
  // sync, with the writer waiting, then has only the last round to write
  // and not gigabytes.
  if (::fdatasync(keeping.to) != 0) return errno;
  return 0;
}

int FileSink::endKeep(const std::filesystem::path& path, Keeping& keeping, bool& rewritten) {
  rewritten = false;
  const std::int64_t touched = std::exchange(touchedFrom, INT64_MAX);
  struct stat own {};
  int why = ::fstat(fd, &own) != 0 ? errno : 0;
  const auto size = static_cast<std::int64_t>(own.st_size);
  if (why == 0) why = copyRange(keeping.from, keeping.to, std::min(touched, keeping.copied), size);
  // Cut back meanwhile (a full disk): the copy ends where the file does.
  if (why == 0 && ::ftruncate(keeping.to, size) != 0) why = errno;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (why == 0 && (at < 0 || ::lseek(keeping.to, at, SEEK_SET) != at)) why = errno != 0 ? errno : EIO;
  if (why == 0 && ::fdatasync(keeping.to) != 0) why = errno;
  // The same descriptor number now writes the new file: the muxer goes on
  // where it was, unaware.
  if (why == 0 && ::dup2(keeping.to, fd) < 0) why = errno;
  if (why != 0) {
    abandonKeep(path, keeping);
    return why;
  }
  rewritten = true;
  return 0;
}

void FileSink::abandonKeep(const std::filesystem::path& path, Keeping& keeping) {
  // Half a copy at the path would pass for the file: the next try starts afresh.
  if (keeping.to >= 0) ::unlink(path.c_str());
}

void FileSink::sync(bool now) {
  if (!dirty || fd < 0) return;
  const auto clock = std::chrono::steady_clock::now();
  if (!now && clock - lastSync < std::chrono::seconds(1)) return;
  ::fdatasync(fd);
  dirty = false;
  lastSync = clock;
}

Output::Output(const std::filesystem::path& path, const AVOutputFormat* format, bool direct) {
  if (avformat_alloc_output_context2(&context, format, nullptr, nullptr) < 0 || !context) {
    throw MediaFileError("Cannot make a " + std::string(format->name) + " file");
  }
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (sink.fd < 0) {
    const int error = errno;
    avformat_free_context(context);
    context = nullptr;
    throw CannotCreate("Cannot create " + path.string() + ": " + std::strerror(error), error);
  }
  if (direct) sink.directFd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_DIRECT);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  context->pb = avio_alloc_context(buffer, kIoBufferSize, 1, &sink, nullptr, &FileSink::write, &FileSink::seek);
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
}

Output::~Output() { release(); }

void Output::release() {
  if (context) {
    if (context->pb) {
      av_freep(&context->pb->buffer);
      avio_context_free(&context->pb);
    }
    avformat_free_context(context);
    context = nullptr;
  }
  sink.endDirect();
  if (sink.fd >= 0) {
    ::close(sink.fd);
    sink.fd = -1;
  }
}

void Output::flushAndSync(bool now) {
  avio_flush(context->pb);
  // What is staged for the disk goes there now.
  sink.endDirect();
  sink.push();
  sink.sync(now);
  sink.markWhole();
}

bool isMpeg4(const AVOutputFormat* format) {
  const std::string_view name = format->name;
  return name == "mp4" || name == "ipod" || name == "mov";
}

void setFragmentOptions(AVDictionary** options, double fragmentSeconds) {
  av_dict_set(options, "movflags", "+delay_moov+default_base_moof", 0);
  av_dict_set_int(options, "frag_duration", static_cast<std::int64_t>(fragmentSeconds * 1e6), 0);
}

int finishFragmented(const std::filesystem::path& path, const AVOutputFormat* format,
                     const std::function<void(AVStream*, int)>& adjust, const WrittenSums* written) {
  // Named as the atomic writes name theirs: a program that ends before the
  // rewrite does leaves the fragmented file, whole, and the next start
  // removes any half of this as it removes theirs.
  const auto temporary = base::temporaryPathFor(path);
  const base::TemporaryFileNote note(temporary);
  int error = 0;
  try {
    error = remux(path, temporary, format, adjust, written);
  } catch (const CannotCreate& e) {
    error = e.error;
  } catch (const MediaFileError&) {
    error = EIO;
  }
  std::error_code ec;
  if (error == 0) {
    std::filesystem::rename(temporary, path, ec);
    error = ec.value();
  }
  if (error != 0) {
    std::filesystem::remove(temporary, ec);
    base::log::warning("media", path.filename().string() + " is kept as it was written while recording: its "
                                "rewrite in the final form failed (" + std::strerror(error) + ")");
  }
  return error;
}

}  // namespace corvel::platform::media
