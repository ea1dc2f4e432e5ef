// Writes one stream of float buffers to one AAC file on a serial queue of its
// own ("AudioRecorder"): the caller hands a buffer over and returns at once,
// unless the writer has fallen behind. A writer holds at most
// maxUnwrittenSeconds of audio handed over but not yet in its file; a
// hand-over that would pass that waits until the file has caught up, so a
// burst after a stalled machine, or a slow disk, slows the caller instead of
// piling up, and a kill takes no more than that besides the open fragment.
// Every task on the queue writes at most a second of audio.
//
// MPEG-4 files are written in one-second fragments while recording, so a
// killed recording keeps all but its last second; close() finishes the file
// in the ordinary form. A write that fails (a full disk) is dropped and the
// next one is tried as usual, but failures are counted and the first one of
// each recorder is logged, so a full disk shows in the log. After close()
// later writes are dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "voxlet/shared/audio_buffer.h"

namespace corvel::platform {
class AacFileWriter;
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
  AudioRecorder(const std::filesystem::path& url, const voxlet::AudioFormat& format, int bitRate);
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

  const std::filesystem::path& url() const { return url_; }
  const voxlet::AudioFormat& format() const { return format_; }
  // Writes that failed or were refused so far.
  int failedWrites() const { return failures_.load(); }
  // Frames handed to the file so far; all but its open fragment are in it.
  std::int64_t framesWritten() const { return written_.load(); }
  // The most audio, in seconds, a recorder holds handed over but not yet in
  // its file.
  static constexpr double maxUnwrittenSeconds = 1.0;
  // Frames handed over and not yet in the file: what a kill would take
  // besides the open fragment.
  std::int64_t unwrittenFrames() const;

 private:
  void append(std::vector<std::vector<float>> channels);
  // Waits while the writer holds too much to take `frames` more, then counts
  // them as held; false once closed.
  bool admit(std::int64_t frames);
  // On the queue: `frames` of those held are in the file (or dropped).
  void settle(std::int64_t frames);
  void fail(const std::string& why);

  std::filesystem::path url_;
  voxlet::AudioFormat format_;
  std::unique_ptr<platform::AacFileWriter> file_;  // touched on queue_ only
  std::atomic<bool> closed_{false};
  std::atomic<int> failures_{0};
  std::atomic<std::int64_t> written_{0};
  mutable std::mutex heldLock_;
  std::condition_variable caughtUp_;
  std::int64_t unwritten_ = 0;  // under heldLock_
  std::vector<float> zeros_;    // a second of silence, made on queue_ when first needed
  std::atomic<bool> logged_{false};
  base::DispatchQueue queue_{"AudioRecorder"};
};

}  // namespace corvel::capture
