// What the media file writers share (inside src/platform/media only): an
// FFmpeg output context writing through a file descriptor of our own, so
// that a writer knows when bytes reached the file and can sync them, and the
// rewrite of a fragmented MPEG-4 file into the ordinary form.
//
// A recording is written as fragmented MPEG-4 (a fragment flushed to the
// file as soon as it is complete, synced at most once a second), so a
// recording cut short by a crash or a power loss keeps all but its last
// fragment or so; when it closes, the writer rewrites it with its index at
// the end in a temporary file moved over the original, so a crash during the
// rewrite still leaves the fragmented file whole.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/media/written_sums.h"

namespace corvel::platform::media {

std::string avError(int code);

// A file descriptor behind an AVIOContext.
//
// Bytes the disk refuses (a full disk, an I/O error) are held, in order, and
// the muxer is told they were written: a muxer that sees an error keeps it
// for good and writes nothing more, which would end the recording at the
// first full second. The owner stops feeding while bytes are held (stalled())
// and calls retry() until they reach the file, so the file never has a hole;
// what could not be written at all is cut back to the last whole fragment
// (cutToWhole()). Past kMostHeld, or for a seek while bytes are held, the
// muxer does get the error. Only a sink that `holds` does this; any other
// gives the muxer every error at once.
//
// A sink that `gathers` keeps the muxer's bytes in memory until its owner
// pushes them (Output::flushAndSync): a writer behind a disk that takes
// long for each write then writes what waits in one go, however many
// fragments it holds, rather than one write per fragment that never
// catches up.
struct FileSink {
  static constexpr std::size_t kMostHeld = 64u << 20;

  int fd = -1;
  bool holds = false;
  bool gathers = false;
  std::vector<uint8_t> gathered;  // a gathering sink's bytes not yet pushed
  bool dirty = false;  // bytes written since the last sync
  int error = 0;       // the first write error given to the muxer, as errno
  int stall = 0;       // while bytes are held: why the disk refused them, as errno
  std::vector<uint8_t> held;
  std::int64_t whole = 0;  // the file's size when it last held only whole fragments
  // What the muxer handed over, by place, before any of it reached the
  // disk (whether written at once, gathered or held), kept when `sums`:
  // the finished file's sums are checked against it, not against what the
  // disk gives back.
  bool sums = false;
  WrittenSums written;
  std::int64_t at = 0;  // where the muxer's next byte goes
  // While the muxer writes in order from the start, its bytes go to the
  // disk past the system's cache, in large blocks, through this
  // descriptor; a seek, the end, or a file system that refuses it ends
  // that for good and the rest goes through the cache.
  int directFd = -1;
  std::unique_ptr<uint8_t, void (*)(void*)> staged{nullptr, &std::free};  // the block being filled
  std::size_t stagedLength = 0;
  std::int64_t stagedAt = 0;  // where the block goes in the file
  std::chrono::steady_clock::time_point lastSync{};

  static int write(void* opaque, uint8_t* data, int size);
  // Writes `bytes` to the file, or holds them as above; `size`, or the error.
  int put(const uint8_t* data, std::size_t bytes, int size);
  static int64_t seek(void* opaque, int64_t offset, int whence);
  bool stalled() const { return !held.empty(); }
  // Writes what was gathered (as write() would have); false when the
  // muxer must be told of an error.
  bool push();
  // Writes what is held; true when nothing is held any more.
  bool retry();
  // Notes that the file now ends after whole fragments (nothing held).
  void markWhole();
  // Drops what is held and cuts the file back to its last whole fragment.
  void cutToWhole();
  // When `path` no longer names the file being written (it was deleted, or
  // moved away), writes what the file holds at `path` again and goes on
  // writing there, where it was; `rewritten` says so. 0, or why it could
  // not (errno). Only from the thread that writes.
  int keepAt(const std::filesystem::path& path, bool& rewritten);
  // keepAt in three steps, for a writer that writes on beside the copy:
  // beginKeep and endKeep from the thread that writes (or under its lock),
  // copyKept from any thread in between. A movie taken away late in a long
  // recording is gigabytes, which its writer cannot wait for.
  // The room a copy leaves the other files on its disk, the sound first:
  // it is begun only with room for itself, a 32nd of itself more (what a
  // recording writes beside it while a disk copies at tens of MB/s: its
  // movie grows twice, in the file and in the copy) and this much; and it
  // gives way once the disk falls to this much while it runs.
  static constexpr std::uintmax_t kKeepFloor = 4u << 20;
  struct Keeping {
    int from = -1;            // the file as its descriptor reaches it
    int to = -1;              // the file at the path, being made
    std::int64_t copied = 0;  // what copyKept copies, from the start
    ~Keeping();
  };
  // Whether the path still names the file (`needed` false), or the copy is
  // begun; 0, or why it could not (errno): ENOSPC, with nothing written,
  // while the path's disk lacks room for the whole copy and its margin.
  int beginKeep(const std::filesystem::path& path, Keeping& keeping, bool& needed);
  // Copies what the file held when the copy began, then what the writer
  // added or changed meanwhile, round after round while that shrinks: the
  // writer waits at the end only for what came in the last round. `io` is
  // the writer's lock over this sink, taken a moment between rounds. 0, or
  // why it could not.
  int copyKept(Keeping& keeping, std::mutex& io);
  // Copies what was written since and goes on writing at the path.
  int endKeep(const std::filesystem::path& path, Keeping& keeping, bool& rewritten);
  // Drops a copy that will not be finished, and what it made at the path.
  static void abandonKeep(const std::filesystem::path& path, Keeping& keeping);
  // While a copy is under way: the lowest place written since it began,
  // or since its last round.
  std::int64_t touchedFrom = INT64_MAX;
  // The lowest place whose bytes have not reached the file yet (staged for
  // the disk, gathered or held): all before it is in the file.
  std::int64_t pendingFrom() const;
  // Takes `size` bytes at `place` for the disk (past the cache, or through
  // it once that ends on the way; `error` says when the disk refused them);
  // false when they are not the next ones, and the caller writes them.
  bool putDirect(std::int64_t place, const uint8_t* data, std::size_t size);
  // Writes what is staged through the cache and goes on from the muxer's
  // place that way; false when the disk refused it (`error` says why).
  bool endDirect();
  // Syncs what was written, at most once a second unless `now` is asked:
  // a power cut then loses about a second, and a recording made faster than
  // real time (a test, an import) does not wait on the disk for every fragment.
  void sync(bool now);
};

// An output context writing through a FileSink into `path`. Throws
// MediaFileError when the file cannot be created. `direct`: a file written
// once from start to end (a rewrite) goes to the disk past the system's
// cache, in large blocks: gigabytes are not copied through the cache, and
// a read-back of the file reads the disk.
struct Output {
  AVFormatContext* context = nullptr;
  FileSink sink;

  Output(const std::filesystem::path& path, const AVOutputFormat* format, bool direct = false);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void release();
  // Pushes buffered bytes to the file and syncs them (see FileSink::sync).
  void flushAndSync(bool now = false);
};

bool isMpeg4(const AVOutputFormat* format);

// The muxer options that make an MPEG-4 file fragmented while recording.
void setFragmentOptions(AVDictionary** options, double fragmentSeconds);

// Rewrites the fragmented file at `path` in the ordinary form; the
// fragmented file stays when anything fails. `adjust` may set what the
// ordinary file's stream needs beyond the copied parameters (padding, tags).
// `written`: what its writer handed to the fragmented file; the packets
// whose bytes the disk no longer holds as written are stored as not what
// was written (none: the file is taken as it reads). 0 once the file is in
// the ordinary form; else why it is kept as written (errno: ENOSPC for a
// disk without room for the copy, EIO where nothing better says), which
// is logged.
int finishFragmented(const std::filesystem::path& path, const AVOutputFormat* format,
                     const std::function<void(AVStream* target, int index)>& adjust,
                     const WrittenSums* written = nullptr);

}  // namespace corvel::platform::media
