// The small stateful helpers of a recording's capture side: the microphone
// router (who is speaking), the panel picker (whose camera to show), the
// per-microphone files and the timecode reader.
//
// MicRouter, PanelPicker and TimecodeReader live on one serial queue each
// ("pipeline", "timecode"): their configure/reset calls hop there, feed runs
// there. MicFiles is used from the capture thread (write) and the main thread
// (begin, close) and holds its lock for the whole of each call.
//
// MicFiles keeps one file per microphone strip for the whole recording. A
// strip keeps writing to the file it opened until the recording stops, so a
// strip change in the middle never reopens, truncates or renumbers a file;
// resuming with other strips keeps the files of the strips that stay, and a
// strip that comes (back) gets a file of its own, numbered on when its
// "mic-N.m4a" exists already, so nothing recorded is overwritten. A file
// keeps the rate it was opened at: resumed on a device of another rate, the
// strip's samples are resampled into it, so the rest of the file plays at
// the right speed, and what its resampler holds is written out before the
// rate changes again or the file closes. A file made after the session
// began (a strip that comes at a resume) is reported with its start in
// session time, so its words can be put back where they were spoken. From
// its start on, a file stays on the session clock: a stretch it was given
// nothing for (every strip muted, or a device without channels for the
// strips, after a resume) is filled with silence when its samples come
// again or the recording ends, so what follows plays at its session time.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/app/disk_alerts.h"
#include "src/core/timing/channel_strip.h"
#include "src/core/timing/ltc_decoder.h"
#include "src/core/timing/mic_activity_detector.h"
#include "src/core/timing/panel_choice.h"
#include "src/core/timing/timecode.h"
#include "src/core/timing/timecode_clock.h"
#include "src/platform/media/written_sums.h"

namespace corvel::base {
class DispatchQueue;
}
namespace corvel::capture {
class AudioRecorder;
class BufferConverter;
}
namespace voxlet {
class AudioPCMBuffer;
}

namespace corvel::app {

// For each strip, its channel when the strip has one and is not muted.
std::vector<std::optional<int>> routerChannels(const std::vector<core::ChannelStrip>& strips);
// The same, only for strips that also have a camera region.
std::vector<std::optional<int>> panelChannels(const std::vector<core::ChannelStrip>& strips);
// One optional level per entry: none for no channel or one outside `levels`.
void levelsFor(const std::vector<std::optional<int>>& channels, std::span<const float> levels,
               std::vector<std::optional<float>>& out);

// How a recorder's file is doing on its disk.
// `fileStart`: the session time of the file's first frame.
MediaState mediaState(const capture::AudioRecorder& recorder, double fileStart = 0);

class MicRouter final {
 public:
  static constexpr float threshold = 0.01f;
  static constexpr float dominance = 2.0f;
  static constexpr double hold = 0.25;

  void reset(base::DispatchQueue& queue);
  void configure(const std::vector<core::ChannelStrip>& strips, base::DispatchQueue& queue);
  // On the queue.
  std::vector<core::MicActivityDetector::Span> feed(std::span<const float> levels, double start, double duration);

 private:
  core::MicActivityDetector detector_{threshold, dominance, hold};
  std::vector<std::optional<int>> stripChannels_ = std::vector<std::optional<int>>(3);
  std::vector<std::optional<float>> scratch_;
};

class PanelPicker final {
 public:
  void configure(const std::vector<core::ChannelStrip>& strips, base::DispatchQueue& queue);
  // On the queue.
  std::optional<core::LoudestMic::Decision> feed(std::span<const float> levels, double start, double duration);

 private:
  core::LoudestMic picker_;
  std::vector<std::optional<int>> stripChannels_ = std::vector<std::optional<int>>(3);
  std::vector<std::optional<float>> scratch_;
};

// Closes `recorders` (each one's last writes, then its rewrite in the final
// form): side by side, each on a thread of its own, when their disk has room
// for a copy of every one of them at once, so that eight microphones on a
// slow disk take as long as one; one after another otherwise, so that each
// rewrite has the room the one before gave back. Returns once all are
// closed; each one's outcome may then be read on the calling thread.
void closeTogether(const std::vector<capture::AudioRecorder*>& recorders);

class MicFiles final {
 public:
  MicFiles();
  ~MicFiles();

  // Files for `strips` (0-based) in `folder`, one raw channel block per strip
  // in this order at write(). The same folder and strips again continue the
  // open files; other strips keep the files of those that stay.
  void begin(const std::filesystem::path& folder, std::vector<int> strips);
  // `sessionTime`: the session clock at the blocks' first sample. Blocks that
  // do not fit the strips (none at all, while every strip is muted) write
  // nothing, but the open files are filled with silence up to the end of
  // this stretch of the session.
  void write(std::span<const std::span<const float>> blocks, double sampleRate, double sessionTime = 0);
  // Finishes every file; with `sessionEnd` (the session clock at the end of
  // the recording), each open file is first filled with silence up to it.
  // `alongside` (the programme's writer) is closed with them. The files'
  // last writes and rewrites wait on the disk side by side, as closeTogether
  // says. Returns the files kept as written (not rewritten in their final
  // form), by file name, and how the files the disk still refused as they
  // closed ended (each one's refusedFrom is where its sound ends).
  struct Closed {
    std::map<std::string, std::shared_ptr<const platform::KeptAsWritten>> kept;
    std::vector<MediaState> cut;
  };
  Closed close(std::optional<double> sessionEnd = std::nullopt,
               const std::vector<std::shared_ptr<capture::AudioRecorder>>& alongside = {});
  // The files made so far for the current recording, by strip.
  std::map<int, std::filesystem::path> files() const;
  // How each open file, and each one a close is still waiting on the disk
  // for, is doing on its disk. Answers at once whatever the disk does.
  std::vector<MediaState> health() const;
  // The writers of the open files and of those still closing, for work that
  // must not hold the files' writes while it waits on the disk.
  std::vector<std::shared_ptr<capture::AudioRecorder>> openRecorders() const;
  // The samples come from a source that may wait for the files' writers.
  void setPaced(bool paced);
  // A file of the last close ended early: its disk still refused writes.
  bool endedShort() const;

  // "mic-N.m4a", or "mic-N-2.m4a", "mic-N-3.m4a"... when taken.
  static std::filesystem::path freeName(const std::filesystem::path& folder, int strip);

  // At Record start, before any file but the programme's: each strip's file
  // made empty in `folder` now, so that a disk about to run out of files
  // gives them to the recording's sound before the movie, the session's
  // document or any mark. Their writers open these files with the first
  // sound (the rate is known only then). A file the disk refuses now is
  // tried again then. On the main thread.
  void reserve(const std::filesystem::path& folder, const std::vector<int>& strips);
  // The strips whose file the disk refused, with the file's name and why;
  // empty once each was made.
  struct Unmade {
    int strip = 0;
    std::string file;
    std::exception_ptr error;
    // Refused for want of room for another file, the disk having bytes to spare.
    bool noMoreFiles = false;
  };
  std::vector<Unmade> unmade() const;

  // Told, under the lock and on the writing thread, of every file made
  // after the session's start: the file and its start in session time.
  // Set before the first begin.
  std::function<void(const std::filesystem::path&, double)> onLateFile;

 private:
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> recording_;
  std::vector<int> strips_;
  std::map<int, std::shared_ptr<capture::AudioRecorder>> open_;
  // Files a close has taken from open_ and is still waiting on the disk
  // for, with their start in session time.
  std::vector<std::pair<std::shared_ptr<capture::AudioRecorder>, double>> closing_;
  std::map<int, std::filesystem::path> files_;
  bool endedShort_ = false;
  bool paced_ = false;
  std::vector<int> toCreate_;  // strips still without a file; tried once
  // Files made empty at Record start for their strips, in this folder.
  std::optional<std::filesystem::path> reservedIn_;
  std::map<int, std::filesystem::path> reserved_;
  std::map<int, Unmade> unmade_;
  // By strip, for input at another rate than the strip's file (a file's
  // rate never changes, so neither does its converter's output).
  std::map<int, std::unique_ptr<capture::BufferConverter>> resamplers_;
  // By strip: the session time up to which the file has been given samples
  // (counted in the input's seconds, so a resampler's delay is no gap).
  std::map<int, double> reached_;
  // By strip: the session time of the open file's first frame.
  std::map<int, double> starts_;
  std::unique_ptr<voxlet::AudioPCMBuffer> input_;

  // Locked: writes what the strip's resampler holds into its file.
  void flushResampler(int strip, capture::AudioRecorder& recorder);
  // Locked: silence into the strip's file up to `sessionTime`, when it lags.
  void fillTo(int strip, capture::AudioRecorder& recorder, double sessionTime);
};

class TimecodeReader final {
 public:
  struct Reading {
    core::Timecode timecode;
    std::optional<core::TimecodeClock> clock;
  };

  // On the queue. Only the samples of the input the last reset() named are
  // read: an input just replaced (the monitor when a recording starts) can
  // still have some on their way, and they count from its own clock.
  std::optional<Reading> feed(std::span<const float> samples, double sampleRate, std::optional<double> sessionStart,
                              int input = 0);
  // Starts afresh for `input`, after what the queue already holds.
  void reset(base::DispatchQueue& queue, int input = 0);

 private:
  int input_ = 0;
  std::optional<core::LTCDecoder> decoder_;
  double sampleRate_ = 0;
  long long streamSample_ = 0;
};

}  // namespace corvel::app
