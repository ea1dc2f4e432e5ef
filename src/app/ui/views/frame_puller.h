// Pulls the opened session's recorded video (`video.mov`) into a hub while it
// plays: a repeating main-thread timer at the video's frame rate asks the
// item output for the frame at the item's current time and shows it when it
// is new, so a paused player keeps its last frame on every tile.
//
// MovieOutput is the item output over the recording's own FFmpeg reader:
// it decodes forward from where it stands and seeks only when the time goes
// back or jumps ahead. Main thread only; a reading failure ends the pulling
// quietly (the tiles keep the last frame), as a player would.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QTimer>

#include "src/platform/video/video_file_reader.h"
#include "src/platform/video/video_frame.h"

namespace corvel::ui {

class FrameHub;

// What the puller reads: the item's time now, and the frame for a time when
// it differs from the one handed out last.
class PlayerItemOutput {
 public:
  virtual ~PlayerItemOutput() = default;
  virtual double itemTime() = 0;
  virtual std::optional<platform::VideoFrame> copyNewFrame(double itemTime) = 0;
};

class MovieOutput final : public PlayerItemOutput {
 public:
  // `clock` gives the item time in seconds of the movie (the player's
  // position). Throws platform::VideoFileError when the movie cannot be opened.
  MovieOutput(const std::filesystem::path& movie, std::function<double()> clock);
  ~MovieOutput() override;

  double itemTime() override { return clock_(); }
  std::optional<platform::VideoFrame> copyNewFrame(double itemTime) override;
  double frameRate() const { return reader_.nominalFrameRate(); }

 private:
  platform::VideoFileReader reader_;
  std::function<double()> clock_;
  std::optional<platform::VideoFileReader::Item> ahead_;  // decoded, later than the last time asked
  std::optional<double> shownTime_;
  double readTo_ = -1;  // time of the last frame decoded
  bool failed_ = false;
};

class FramePuller final {
 public:
  FramePuller(std::unique_ptr<PlayerItemOutput> output, FrameHub& hub, double frameRate);
  ~FramePuller();

  // One tick, as the timer runs it.
  void tick();
  // Stops the timer and clears the hub.
  void stop();
  int interval() const { return timer_ ? timer_->interval() : 0; }

 private:
  std::unique_ptr<PlayerItemOutput> output_;
  FrameHub& hub_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace corvel::ui
