// The layer that stands in for the desktop's audio engine and device
// properties: device lists, the default input, a device-list observer, capture
// streams that deliver 4096-frame float buffers stamped with host time, and
// mono output streams that can start a block at a given host time.
//
// Two implementations stand behind it: the sound server (PulseAudioBackend,
// which also serves PipeWire's pulse server) and a folder of WAV files
// (FileAudioBackend) for tests and for machines without microphones. The
// process uses one backend, `AudioBackend::current()`, chosen at first use
// from the environment ("CORVEL_AUDIO_FILES" names a folder of WAV files;
// otherwise the sound server) or installed by `setCurrent`.
//
// Threads: device queries may be called from any thread and never throw (an
// unreachable server gives an empty list); opening a stream throws
// AudioDeviceError. A capture stream calls `onBuffer` on its own thread, one
// buffer at a time; "stopped by itself" and device-list changes are posted to
// the main thread (base::MainThread). Host time is CLOCK_MONOTONIC in seconds
// (hostTimeNow()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvel::platform {

// Seconds on CLOCK_MONOTONIC: the host clock of every capture and output stream.
double hostTimeNow();

struct AudioDeviceInfo {
  std::uint32_t id = 0;          // valid while the backend runs; inputs and outputs never share one
  std::string uid;               // persistent: the server's source or sink name, or the file name
  std::string name;              // what the user sees
  int inputChannels = 0;
  int outputChannels = 0;
  double sampleRate = 0;
  bool isBuiltInSpeaker = false;  // an output whose active port is the machine's own speaker

  friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

class AudioDeviceError : public std::runtime_error {
 public:
  enum class Kind {
    noServer,      // no sound server (or device folder) to talk to
    noSuchDevice,  // the uid names no device of the needed direction; `status` says why
    noChannels,    // the device reports no channels or no sample rate
    startFailed,   // the server refused the stream; what() says why
  };
  // Status codes carried by noSuchDevice, negated as the server's error numbers are.
  static constexpr int kNoEntity = -5;
  static constexpr int kConnectionFailed = -6;

  AudioDeviceError(Kind kind, int status, const std::string& message)
      : std::runtime_error(message), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  int status() const { return status_; }

 private:
  Kind kind_;
  int status_;
};

// One buffer of captured audio: planar 32-bit floats, `frames` per channel.
// Valid only during the call that hands it over.
struct CaptureBuffer {
  double sampleRate = 0;
  std::span<const float* const> channels;
  std::uint32_t frames = 0;
  std::optional<double> hostTime;  // capture time of the first frame, when known
};

struct CaptureHandlers {
  // On the stream's own thread, one buffer at a time, never after stop() returned.
  std::function<void(const CaptureBuffer&)> onBuffer;
  // Posted to the main thread at most once when the device went away or the
  // server dropped the stream; never after stop() was called.
  std::function<void()> onStoppedByItself;
};

class CaptureStream {
 public:
  static constexpr std::uint32_t kFramesPerBuffer = 4096;

  virtual ~CaptureStream() = default;
  virtual double sampleRate() const = 0;
  virtual int channelCount() const = 0;
  // Idempotent. Returns once no onBuffer call runs or will run. Must not be
  // called from onBuffer.
  virtual void stop() = 0;
  // Frames the stream could not hand on because its consumer was too far
  // behind (given as silence in their place).
  virtual std::int64_t droppedFrames() const { return 0; }
  // Whether the audio comes at the pace it is captured (a device, a file
  // played in real time). A stream faster than that (a file device played
  // faster, in the tests) may be made to wait by its consumers.
  virtual bool isLive() const { return true; }
};

struct PlaybackHandlers {
  // As for capture: posted to the main thread at most once, never after stop().
  std::function<void()> onStoppedByItself;
};

// Mono float output at a fixed rate. Blocks play back to back in the order
// given; a block with a start time waits (in silence) until the host clock
// reaches it, or plays at once when that time has passed.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  virtual double sampleRate() const = 0;
  // Seconds from a block entering the stream to its sound leaving the device.
  virtual double presentationLatency() const = 0;
  // Copies the samples; thread-safe; holds a lock only for the copy.
  virtual void schedule(std::span<const float> samples, std::optional<double> startHost) = 0;
  virtual void stop() = 0;
};

// Keeps a device-list observer registered while it lives.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  // Inputs and outputs, in the server's order. Never throws.
  virtual std::vector<AudioDeviceInfo> devices() = 0;
  // The uid of the default input, when it is one of the listed inputs.
  virtual std::optional<std::string> defaultInputUid() = 0;
  // `onChange` runs on the main thread after devices appear or go away.
  virtual std::unique_ptr<DeviceWatch> watchDevices(std::function<void()> onChange) = 0;
  // Opens and starts capturing every channel of the input `uid` at its own
  // rate. Throws AudioDeviceError.
  virtual std::unique_ptr<CaptureStream> openCapture(const std::string& uid, CaptureHandlers handlers) = 0;
  // Opens and starts a mono output at `sampleRate` on the output `uid`.
  // Throws AudioDeviceError.
  virtual std::unique_ptr<PlaybackStream> openPlayback(const std::string& uid, double sampleRate,
                                                       PlaybackHandlers handlers) = 0;

  // The process's backend (made from the environment at first use).
  static std::shared_ptr<AudioBackend> current();
  static void setCurrent(std::shared_ptr<AudioBackend> backend);
  // "CORVEL_AUDIO_FILES" set: a FileAudioBackend over that folder (looping,
  // real time, or "CORVEL_AUDIO_FILES_SPEED" times faster); else the sound server.
  static std::shared_ptr<AudioBackend> fromEnvironment();
};

inline constexpr const char* kAudioFilesVariable = "CORVEL_AUDIO_FILES";
inline constexpr const char* kAudioFilesSpeedVariable = "CORVEL_AUDIO_FILES_SPEED";

}  // namespace corvel::platform
