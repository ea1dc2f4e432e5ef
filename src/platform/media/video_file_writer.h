// Writes one stream of pictures to a movie file through FFmpeg's H.264
// (libx264) or HEVC (libx265) encoder: the recording's `video.mov`.
//
// The caller takes a picture from the writer's pool (4:2:0 planes of the
// movie's size), draws into it and appends it with its time in seconds on
// any clock; the first appended picture is movie time 0. Encoding and
// writing run on the writer's own thread, so append() returns at once; when
// every pooled picture is waiting for the encoder the writer is not ready,
// and the caller skips the frame (a live source must never wait).
//
// MPEG-4 files (".mov", ".mp4") are written as fragmented MPEG-4 while
// recording, a fragment per key frame (one a second), so a recording cut
// short by a crash keeps all but its last second or so; finish() rewrites the
// file in the ordinary form.
//
// One owner (the capture queue) makes every call; the encoding thread is the
// writer's own. Errors throw MediaFileError from the constructor; a failure
// while encoding or writing is kept and reported by finish(). A disk that
// refuses writes (full) is not a failure: what it refused waits, pictures
// are left out (picturesLost) until it takes writes again, and the movie
// goes on in step, each picture at its own time. While a sound writer of
// the process is behind its disk (SoundFirst), pictures are left out too
// (picturesGivenWay), so that the disk's time goes to the sound; the first
// picture after is a key picture.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/platform/media/aac_file_writer.h"
#include "src/platform/video/video_frame.h"

namespace corvel::platform {

enum class VideoCodec { h264, hevc };

struct VideoFileSettings {
  int width = 0;   // even
  int height = 0;  // even
  std::int64_t bitRate = 0;  // average, bits per second
  int expectedFrameRate = 30;
  VideoCodec codec = VideoCodec::h264;
  // The encoder's speed preset ("ultrafast" ... "medium").
  std::string preset = "ultrafast";
  // Pictures that may wait for the encoder before the writer is not ready.
  int queueLength = 8;
};

class VideoFileWriter {
 public:
  // A picture of the pool, drawn into between takePicture() and append().
  struct Picture {
    YuvImage image;
    int slot = -1;
  };

  // Creates (or replaces) the file and opens the encoder. Throws
  // MediaFileError when either fails.
  VideoFileWriter(const std::filesystem::path& path, const VideoFileSettings& settings);
  // Finishes the file when neither finish() nor cancel() was called.
  ~VideoFileWriter();
  VideoFileWriter(const VideoFileWriter&) = delete;
  VideoFileWriter& operator=(const VideoFileWriter&) = delete;

  // A picture can be taken and appended now.
  bool isReadyForMoreMediaData() const;
  // A free picture of the pool; none while the writer is not ready or has
  // finished.
  std::optional<Picture> takePicture();
  // Hands the picture to the encoder at `seconds`; false (the picture goes
  // back to the pool) when its time is not after the previous picture's or
  // the writer has failed or finished.
  bool append(const Picture& picture, double seconds);
  // Gives back a picture that will not be appended.
  void giveBack(const Picture& picture);

  // Encodes every appended picture and finishes the file; true when the file
  // is complete. Later calls return the same answer.
  bool finish();
  // Stops without finishing and removes the file.
  void cancel();
  // When the path no longer names the file (deleted, or moved away), writes
  // it there again with all it holds and goes on there; `rewritten` says so.
  // The folder must be there. 0, or why it could not (errno). From any
  // thread; the pictures go on reaching the file while it is copied, and
  // wait only for what came since. After finish() it does nothing:
  // finish() keeps the file in place itself, once a copy under way is done.
  int keepInPlace(bool& rewritten);

  const std::filesystem::path& path() const;
  const VideoFileSettings& settings() const;
  // Pictures encoded into the file so far.
  std::int64_t framesWritten() const;
  // Pictures left out because the disk refused writes.
  std::int64_t picturesLost() const;
  // Pictures left out so that the sound reached the disk first.
  std::int64_t picturesGivenWay() const;
  // While the disk refuses this file's writes, why (errno); else 0.
  int stallError() const;
  // finish() found the disk still refusing writes: the file keeps its
  // whole fragments, up to where the disk filled.
  bool endedShort() const;
  // finish() found the file taken away from its path and could not write it
  // there again (its folder is gone): the movie is lost.
  bool lostFromPath() const;
  // After finish(): the file is kept as written while recording (its
  // rewrite in the final form failed, or it ended short), with why and what
  // was handed to it; none when it was rewritten.
  std::shared_ptr<const KeptAsWritten> keptAsWritten() const;
  // The time given with the first appended picture.
  std::optional<double> firstTime() const;
  // The first failure while encoding or writing, empty when none.
  std::string failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvel::platform
