// Reads a movie file with FFmpeg: its first video track decoded to BGRA
// frames and, when asked, its first sound track decoded to interleaved
// floats, in the order the file stores them, each with its time in seconds
// on the movie's timeline (the movie's start is 0).
//
// Serves the file-backed video device and everything that reads a recorded
// `video.mov` back (sync from the cook, tests). Not thread-safe: one owner
// makes every call. Errors throw VideoFileError; memory is one decoded frame
// at a time plus what the caller keeps.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/platform/video/video_frame.h"

namespace corvel::platform {

class VideoFileError : public std::runtime_error {
 public:
  enum class Kind {
    cannotOpen,  // missing, unreadable or not a movie FFmpeg knows
    noVideo,     // a movie without a video track
    cannotRead,  // a decoding or reading failure part-way
  };
  VideoFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class VideoFileReader {
 public:
  struct Item {
    bool isVideo = true;
    double time = 0;             // seconds on the movie's timeline
    VideoFrame frame;            // video items
    std::vector<float> samples;  // sound items: interleaved, `channels` per frame
    int channels = 0;
    double sampleRate = 0;
  };

  // Throws VideoFileError (cannotOpen, noVideo).
  explicit VideoFileReader(const std::filesystem::path& path, bool withAudio = false);
  ~VideoFileReader();
  VideoFileReader(const VideoFileReader&) = delete;
  VideoFileReader& operator=(const VideoFileReader&) = delete;

  int width() const;
  int height() const;
  // The track's frame rate as the file states it; 0 when it states none.
  double nominalFrameRate() const;
  // Seconds; 0 when unknown.
  double duration() const;
  bool hasAudio() const;
  int audioChannels() const;
  double audioSampleRate() const;

  // The next frame (and, with sound, sound block) in file order; none at the
  // end. Throws VideoFileError (cannotRead).
  std::optional<Item> next();
  // Goes back to the key frame at or before `seconds`; the next items start
  // there. Throws VideoFileError (cannotRead).
  void seek(double seconds);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvel::platform
