// Writes one stream of float buffers to one AAC file on a serial queue of its
// own ("AudioRecorder"): the caller hands a buffer over and returns at once,
// always: the caller is the capture side, which must never wait on the disk.
// Audio comes first: a writer behind a slow disk holds the audio handed
// over in memory, up to maxHeldSeconds (minutes: see there for what that
// costs), and drops nothing while it holds less. It writes what waits in
// one go, so a disk that takes long for each write still keeps up, and
// says how much it holds (unwrittenFrames: what a kill would take). Only
// past the bound are hand-overs dropped and counted (droppedFrames), and
// the writer takes audio again once it holds a good deal less, so a disk
// too slow for minutes loses whole stretches rather than every other
// buffer. A source faster than real time (a file device played faster, in
// the tests) is no live capture: a recorder told so (setPaced) makes its
// hand-overs wait while it holds pacedSeconds of audio, as such a source
// can wait, and drops nothing.
//
// A writer that holds more than behindSeconds because of its disk tells the
// movie writers to give way (SoundFirst) until it holds less than
// caughtUpSeconds: on a disk too slow for sound and picture together, the
// picture is what waits. Whether the disk is the cause is told by what the
// writer's thread did since it last caught up (diskHoldsBack): time spent
// waiting inside its pushes to the disk, against time it ran or waited for a
// processor. A writer behind on a busy machine with a disk that keeps up is
// held back by the processor: the picture, which the disk has time for,
// does not give way then, and nobody is told the disk is slow.
//
// What a kill takes: the open fragment (about a second) and what is held
// unwritten. On a disk that keeps up that is next to nothing for live
// capture (the writer takes each block as it comes) and at most
// pacedSeconds for a source that waits; only while the disk is slow does
// it grow, up to maxHeldSeconds, and then the band's slow disk line says
// how much is held.
// What was dropped becomes silence in the file, written before the next
// audio taken, so the file stays on the session clock. Silence is written a
// second at a time, so a long gap never waits in memory whole.
//
// MPEG-4 files are written in one-second fragments while recording, so a
// killed recording keeps all but its last second; close() finishes the file
// in the ordinary form. When the disk refuses a write (full, or an I/O
// error) the file keeps its place: what the disk refused waits, later audio
// is counted as lost (lostFrames) while the disk still refuses it, every
// later hand-over tries the disk again, and once it takes writes the lost
// stretch is written as silence and recording goes on. stallError() tells
// whether the disk refuses writes now. A file closed while the disk refuses
// it keeps its whole fragments, and says where its sound then ends
// (refusedFrom). After close() later writes are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/file_place.h"
#include "voxlet/shared/audio_buffer.h"

namespace corvel::platform {
class AacFileWriter;
struct KeptAsWritten;
}

namespace corvel::capture {

class AudioRecorderError : public std::runtime_error {
 public:
  enum class Kind { badFormat };
  explicit AudioRecorderError(Kind kind)
      : std::runtime_error("The audio format for the microphone files could not be made."), kind_(kind) {}
  Kind kind() const { return kind_; }
  friend bool operator==(const AudioRecorderError& a, const AudioRecorderError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

class AudioRecorder final {
 public:
  // Opens the file for writing, AAC at the format's rate and channel count
  // and the given bit rate; the container follows the extension. Throws
  // platform::MediaFileError when the file cannot be opened.
  // `mostHeldSeconds`: the bound on audio held in memory (maxHeldSeconds
  // unless a test asks for less).
  AudioRecorder(const std::filesystem::path& url, const voxlet::AudioFormat& format, int bitRate,
                double mostHeldSeconds = maxHeldSeconds);
  // Closes the file when close() was not called.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Copies the buffer (32-bit float, non-interleaved, the recorder's rate and
  // channel count; anything else is dropped and counted) and appends it on
  // the queue.
  void write(const voxlet::AudioPCMBuffer& buffer);
  // The same from a ready block of mono samples, taken over without a copy.
  void write(std::vector<float> mono);
  // Appends `frames` frames of silence, a second at a time, so a long gap
  // never waits in memory whole nor holds the queue in one task.
  void writeSilence(std::int64_t frames);
  // Appends every write handed over before, finishes the file, and returns.
  void close();
  // Hand-overs come from a source that may wait (not live capture).
  void setPaced(bool paced);
  // When the file's name no longer reaches it (deleted with its folder, or
  // moved away), writes it there again with all it holds, after what was
  // handed over before, and goes on there. The folder must be there.
  using Place = FilePlace;
  Place keepInPlace();

  const std::filesystem::path& url() const { return url_; }
  const voxlet::AudioFormat& format() const { return format_; }
  // Writes that failed or were refused so far.
  int failedWrites() const { return failures_.load(); }
  // Frames handed to the file so far, silence included; all but its open
  // fragment are in it.
  std::int64_t framesWritten() const { return written_.load(); }
  // Frames of audio dropped because the writer had fallen behind (a slow disk).
  std::int64_t droppedFrames() const { return dropped_.load(); }
  // Frames of audio the disk refused (written as silence once it takes
  // writes again); once closed short, with what the file lacks at its end.
  std::int64_t lostFrames() const { return lost_.load(); }
  // While the disk refuses this file's writes, why (errno); else 0.
  int stallError() const { return stall_.load(); }
  // Where, in the file's own frames, the stretch the disk refused last
  // began: the silence written for it starts there, however late the
  // refusal was noticed; -1 before any. Once a file closed while the disk
  // refused it, where its sound ends (read back from what it kept).
  std::int64_t refusedFrom() const { return refusedFrom_.load(); }
  // The disk refused the file's last writes when it was closed: the file
  // ends early.
  bool endedShort() const { return endedShort_.load(); }
  // Once close() has returned (it waits for the file's end on the queue),
  // on the thread that called it: the file is kept as written while recording, not
  // rewritten in its final form (the disk had no room for the copy, or
  // failed), with why and what was handed to it; none when it was rewritten.
  std::shared_ptr<const platform::KeptAsWritten> keptAsWritten() const;
  // The most audio, in seconds, a writer holds in memory handed over but
  // not yet in its file (a slow disk) before it drops. At the recorder's
  // format (32-bit float) a minute of 48 kHz mono is 11.5 MB: eight
  // microphones and the programme held for the whole bound take about
  // 520 MB, which a machine that records can spare for a disk that stalls
  // for minutes. Drops start only past it.
  static constexpr double maxHeldSeconds = 300.0;
  // The most audio a writer holds unwritten for a source that waits for it.
  static constexpr double pacedSeconds = 1.0;
  // Held past this, the writer is behind its disk and the picture gives way;
  // it has caught up once it holds less than caughtUpSeconds. A disk that
  // keeps up leaves a block or two held (a source that waits: pacedSeconds
  // more, which both bounds then allow), and once any writer is behind the
  // others are soon behind too, so the picture waits until every one of
  // them has written what it held.
  static constexpr double behindSeconds = 0.75;
  static constexpr double caughtUpSeconds = 0.25;
  // Frames handed over and not yet in the file (written and pushed to the
  // disk): what a kill would take besides the open fragment.
  std::int64_t unwrittenFrames() const;
  // Since the writer last caught up, it spent longer waiting on its disk
  // (inside its pushes, the one under way included) than running or
  // waiting for a processor: what holds it back is the disk. False while
  // the disk has kept it waiting for nothing yet. From any thread.
  bool diskHoldsBack() const;

 private:
  void append(std::vector<std::vector<float>> channels);
  // Counts `frames` of audio (none for silence alone) as held and returns
  // the silence owed before them; none when they are dropped (the writer is
  // behind) or there is nothing to write, or once closed. `silence` is owed
  // in any case.
  std::optional<std::int64_t> take(std::int64_t frames, std::int64_t silence);
  // On the queue: the audio appended since the last push is in the file.
  void settle();
  // On the queue: appends `frames` (true), or counts them into the gap
  // while the disk refuses writes; `audio` counts them as lost then. The
  // bytes wait for push().
  bool put(std::span<const float* const> planes, std::int64_t frames, bool audio);
  // On the queue: whether to push what the file gathered to the disk now.
  bool pushNow();
  // On the queue: pushes it, and notes when the disk refuses it.
  void push();
  void putSilence(std::int64_t frames, bool audio);
  // On the queue: the disk takes writes again and the gap is filled.
  bool resume();
  void fail(const std::string& why);
  // Under heldLock_: tells the movie writers whether this writer is behind.
  void noteHeld();
  // Under heldLock_: seconds held beyond what a source that waits keeps.
  double heldSeconds() const;
  // The writer's thread as the scheduler counts it, in nanoseconds: the
  // clock, and its time on a processor and waiting for one. From any thread.
  struct Times {
    std::int64_t wall = 0;
    std::int64_t busy = 0;
  };
  Times times() const;
  // Under timesLock_: the judgement of diskHoldsBack at `now`.
  bool diskHeldBack(const Times& now) const;

  std::filesystem::path url_;
  voxlet::AudioFormat format_;
  std::unique_ptr<platform::AacFileWriter> file_;  // touched on queue_ only
  std::atomic<bool> closed_{false};
  std::atomic<int> failures_{0};
  std::atomic<std::int64_t> written_{0};
  std::atomic<std::int64_t> dropped_{0};
  std::atomic<std::int64_t> lost_{0};
  std::atomic<int> stall_{0};
  std::atomic<std::int64_t> refusedFrom_{-1};
  std::atomic<bool> endedShort_{false};
  std::shared_ptr<const platform::KeptAsWritten> kept_;  // set on queue_ as it closes
  std::int64_t mostHeld_;  // frames
  mutable std::mutex heldLock_;
  std::int64_t unwritten_ = 0;  // under heldLock_
  std::int64_t appended_ = 0;   // under heldLock_: of those, appended but not yet pushed to the disk
  std::int64_t owed_ = 0;       // under heldLock_: silence to write before the next audio
  bool behind_ = false;         // under heldLock_: dropping until caught up
  bool paced_ = false;          // under heldLock_
  bool givingWay_ = false;      // under heldLock_: the picture gives way to this writer
  std::condition_variable settled_;
  std::int64_t gap_ = 0;        // on queue_: frames the disk refused, owed as silence
  std::int64_t unpushed_ = 0;   // on queue_: frames appended since the last push
  // On queue_: how long the last push to the disk took; what waits to be
  // pushed may grow to twice that (at least a second) before it goes.
  std::chrono::steady_clock::duration lastPush_{};
  std::vector<float> zeros_;    // a second of silence, made on queue_ when first needed
  // The writer thread's scheduler counts (its schedstat, read from any
  // thread); where the system keeps none, its processor clock alone.
  int statFd_ = -1;
  clockid_t cpuClock_{};
  bool hasCpuClock_ = false;
  mutable std::mutex timesLock_;
  Times since_;                  // under timesLock_: when the writer last caught up
  std::int64_t blocked_ = 0;     // under timesLock_: waited on the disk since then
  std::optional<Times> pushing_; // under timesLock_: the push under way began then
  std::atomic<bool> diskBound_{false};  // the judgement at the last push's end
  std::atomic<bool> logged_{false};
  base::DispatchQueue queue_{"AudioRecorder"};
};

}  // namespace corvel::capture
