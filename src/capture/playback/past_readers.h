// What a past player reads from a stored session's media, forward only: the
// movie's pictures (PastVideoReader) and its sound as 48 kHz mono floats in
// blocks of any size (PastAudioReader), time-stretched with the pitch kept
// for rates other than 1. A seek, a rate change or any other jump drops the
// reader and opens a new one at the new place.
//
// Both read through FFmpeg; the stretch is Rubber Band's real-time stretcher
// run offline on the caller's thread, its start delay cut off so that output
// sample n is input time n × rate / 48,000 after the start, and its output
// cut to exactly the input's length divided by the rate.
//
// One reader belongs to one player and is used on that player's queue only;
// no locks. Opening throws PastError(unavailable); a reading failure later
// does not throw but ends the reader with `failed()` set, which the player
// checks after each call. A video reader keeps at most 0.3 s of decoded
// pictures, a sound reader about one decoded chunk and one render ahead.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/platform/video/video_frame.h"

namespace corvel::platform {
class VideoFileReader;
}

namespace corvel::capture {

class PastVideoReader final {
 public:
  struct Picture {
    platform::VideoFrame frame;  // shared with the decoder, never copied here
    double time = 0;             // seconds on the movie's timeline
  };
  static constexpr double kept = 0.3;

  // Reads from `from` seconds (the start for a negative or non-finite time).
  PastVideoReader(const std::filesystem::path& url, double from);
  ~PastVideoReader();
  PastVideoReader(const PastVideoReader&) = delete;
  PastVideoReader& operator=(const PastVideoReader&) = delete;

  // The newest picture at or before `t`; none before the first picture, more
  // than 0.3 s back from the newest read, or once the track has ended.
  std::optional<Picture> frame(double atOrBefore);
  bool failed() const { return failed_; }

 private:
  std::optional<Picture> next();

  std::unique_ptr<platform::VideoFileReader> reader_;
  std::deque<Picture> recent_;
  std::optional<Picture> ahead_;
  bool finished_ = false;
  bool failed_ = false;
};

class TimeStretch;

class PastAudioReader final {
 public:
  static constexpr int sampleRate = 48'000;
  static constexpr double minRate = 0.25;
  static constexpr double maxRate = 4.0;

  // Sound from `from` seconds (the start for a negative or non-finite time)
  // for playback at `rate`; throws PastError(unavailable) for a rate outside
  // 0.25…4 or not finite, a file without sound, or one that cannot be read.
  PastAudioReader(const std::filesystem::path& url, double from, double rate);
  ~PastAudioReader();
  PastAudioReader(const PastAudioReader&) = delete;
  PastAudioReader& operator=(const PastAudioReader&) = delete;

  // Reads from `from` for playback at `rate` from now on, as a new reader
  // would, keeping the opened file (a long file's index is read once).
  // Throws as the constructor does; after a throw the reader gives nothing.
  void restart(double from, double rate);

  // The next `count` samples, the very last block padded with zeros; an
  // empty list for a count of 0 or less; none once all sound is out.
  std::optional<std::vector<float>> read(int count);
  bool failed() const;
  double start() const { return start_; }

 private:
  struct Decoder;
  std::optional<std::vector<float>> nextChunk();

  std::filesystem::path url_;
  std::unique_ptr<Decoder> decoder_;
  double start_ = 0;
  std::vector<float> held_;
  std::size_t taken_ = 0;
  bool sourceDone_ = false;
  std::unique_ptr<TimeStretch> stretch_;
  bool failed_ = false;
};

}  // namespace corvel::capture
