// Sync from the cook: when the sync pattern (pops that carry an identifier,
// with screen flashes in step) was seen by the cameras and heard by the
// microphones during a recording, each camera's delay is measured afterwards
// from the session's own files: the pattern is read from the programme audio
// ("audio.m4a"), its pops are carried through the session's sync map onto
// the timeline of "video.mov" (recorded as tiles), the flash cells of every
// tile are measured in the frames around the pattern, and one delay is
// solved per camera.
//
// Stateless; blocking; any thread (the application runs it off the main
// thread). Nothing is written. The audio is read 120 s at a time and the
// scan stops at the first window after which the pattern reads; only the
// movie from 1 s before the first pop to 2 s after the last is decoded.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "src/capture/line_up_capture.h"
#include "src/core/session/session_data.h"
#include "src/core/timing/video_tile.h"
#include "src/pop_pattern/pop_reader.h"

namespace corvel::capture::CookSync {

struct Result {
  pop::Cook cook;                // pop0: seconds of the audio file
  std::vector<Camera> cameras;   // one per video tile, in tile order

  friend bool operator==(const Result&, const Result&) = default;
};

// The three missing preconditions; the application words them for people.
class Failure : public std::runtime_error {
 public:
  enum class Kind {
    needsTiles,  // the video was not recorded as tiles
    noVideo,     // no video sync, no movie, no video track, or no frame around the pattern
    noCook,      // no pattern in the audio, or none of its pops falls on the movie's timeline
  };
  explicit Failure(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Throws Failure; errors of reading the audio (voxlet::AudioFileError) or the
// movie (platform::VideoFileError) pass through unchanged.
Result run(const std::filesystem::path& folder, const core::SessionData& data);

struct TileLumaSeries {
  std::vector<double> times;               // movie seconds of each frame
  std::vector<std::vector<double>> luma;   // per frame: 48 cells per tile, tile after tile
  double frameDuration = 1.0 / 30;         // from the track's frame rate; 1/30 s when it states none
};

// The flash cells of every tile in the movie's frames from `from` up to
// (not including) `to` seconds, each at least 0. Throws Failure(noVideo) without a video track
// or without a frame in the range.
TileLumaSeries tileLuma(const std::filesystem::path& movie, const std::vector<core::VideoTile>& tiles, double from,
                        double to);

}  // namespace corvel::capture::CookSync
