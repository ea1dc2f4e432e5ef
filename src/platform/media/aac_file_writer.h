// Writes one stream of float audio to an AAC file through FFmpeg's encoder.
//
// MPEG-4 files (".m4a", ".mp4", ".mov") are written as fragmented MPEG-4
// while recording: a fragment of about one second is flushed to the file as
// soon as it is complete (and synced to the disk at most once a second), so a
// recording cut short by a crash or a power loss keeps all but its last
// second or so. close()
// then rewrites the file in the ordinary form with its index at the end, in
// a temporary file moved over the original, so a crash during the rewrite
// still leaves the fragmented file whole. Other extensions get the muxer FFmpeg
// names for them.
//
// Not thread-safe: one owner (a recorder's queue) makes every call. Errors
// throw MediaFileError; a failed write leaves what was written before intact.
// Bytes the disk refuses (a full disk) are held rather than lost: the writer
// is then stalled(), its owner stops writing and calls retry() until the
// disk takes them, and the file goes on where it was. A file closed while
// stalled keeps its whole fragments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "src/platform/media/written_sums.h"

namespace corvel::platform {

class MediaFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AacFileWriter {
 public:
  static constexpr double kFragmentSeconds = 1.0;

  // Creates (or replaces) the file. Throws MediaFileError when it cannot be
  // created or the format cannot be encoded.
  AacFileWriter(const std::filesystem::path& path, double sampleRate, int channels, int bitRate);
  ~AacFileWriter();
  AacFileWriter(const AacFileWriter&) = delete;
  AacFileWriter& operator=(const AacFileWriter&) = delete;

  // Appends `frames` frames, one pointer per channel. Without `flush` the
  // encoded bytes wait in memory for a later write that flushes (or for
  // close()): an owner that holds more audio to append writes it all with
  // one write to the disk, which a disk slow for each write needs to keep up.
  void write(std::span<const float* const> channels, std::uint32_t frames, bool flush = true);
  // Pushes what the writes without `flush` left waiting to the disk (one
  // write for all of it) and syncs it at most once a second.
  void flush();
  // Encodes what is pending and finishes the file; later calls do nothing.
  void close();

  // Bytes wait for the disk; stallError() says why (errno).
  bool stalled() const;
  int stallError() const;
  // Writes the bytes that wait; true when none wait any more.
  bool retry();

  // When the path no longer names the file (deleted, or moved away), writes
  // it there again with all it holds and goes on there; `rewritten` says
  // so. 0, or why it could not (errno).
  int keepInPlace(bool& rewritten);

  const std::filesystem::path& path() const;
  // Frames handed to write() so far.
  std::int64_t framesWritten() const;
  // Once closed: the MPEG-4 file is kept as written while recording (its
  // rewrite in the final form failed, or the disk refused its end), with
  // why and what was handed to it; none when it was rewritten.
  std::shared_ptr<const KeptAsWritten> keptAsWritten() const;
  // Frames of sound the file holds: every one handed over, or, for a file
  // closed while the disk refused it, those in the whole fragments it kept
  // (as read back from it). The last fragments and what the encoder still
  // held never reached it.
  std::int64_t framesInFile() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvel::platform
