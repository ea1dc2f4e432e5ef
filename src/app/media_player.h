// Plays a recorded session's programme file to an output device, with a
// position that follows the host clock: the model's playback clock.
//
// The position advances with the host clock at the current rate from just
// after play() is called (or the last seek or rate change while playing: a
// tenth of a second to open the file and the output) and stops at the
// file's end; the sound is read from the file at the position (no decoding
// of what lies before it; the file is opened once, in the background when
// the player is made) and scheduled on a feeder thread of the player's
// own, each block to be heard at the host time its position is due, so what
// is heard is where the position says. Sound that can no longer be heard on
// time (the first block while the reader opens, a block after a stall) is
// cut, not played late. Without an output device the position still runs (a
// silent player). At rates other than 1 the sound is time-stretched with its
// pitch kept.
//
// Main thread for every call; the feeder thread touches only its own copy of
// where to start, and takes the file's reader from the opening thread under
// the reader's lock, which nobody holds while the index is read. Nothing on
// the main thread waits for the opening thread: a player let go while its
// file is still being opened leaves the opener to finish alone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvel::capture {
class PastAudioReader;
}

namespace corvel::app {

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  virtual double duration() const = 0;
  virtual double currentTime() const = 0;
  virtual bool isPlaying() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(double seconds) = 0;
  virtual double rate() const = 0;
  // Applies at once while playing.
  virtual void setRate(double rate) = 0;
  // The rate play() starts at.
  virtual void setDefaultRate(double rate) = 0;
};

// Opens the file's reader at a start and rate, reading its whole index
// (tests put a slower one in its place).
using AudioReaderOpener =
    std::function<std::unique_ptr<capture::PastAudioReader>(const std::filesystem::path&, double from, double rate)>;

// Throws voxlet::AudioFileError when the file cannot be read.
std::unique_ptr<MediaPlayer> makeAudioFilePlayer(const std::filesystem::path& file,
                                                 std::optional<std::string> outputUid, AudioReaderOpener open = {});

}  // namespace corvel::app
