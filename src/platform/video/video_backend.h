// The layer that stands in for the desktop's camera capture session: video
// input devices with their capture formats, a device-list observer, and
// capture streams that deliver BGRA frames and the device's own sound, each
// stamped with host time.
//
// Two implementations stand behind it: V4L2 devices through GStreamer
// (GstVideoBackend: v4l2src, found by GstDeviceMonitor) and video files
// decoded in real time (FileVideoBackend) for tests and for machines without
// a camera. The process uses one backend, `VideoBackend::current()`, chosen
// at first use from the environment ("CORVEL_VIDEO_FILE" names a video file
// or a folder of them; otherwise the V4L2 devices) or installed by
// `setCurrent`.
//
// Threads: device queries may be called from any thread and never throw (no
// devices gives an empty list); opening a stream throws VideoDeviceError.
// A stream calls `onFrame` on a thread of its own, one frame at a time, and
// `onAudio` likewise (the two may run at the same time on different
// threads); `onDropped` on the frames' thread, just before the frame that
// follows frames the device made but the layer could not deliver (they came
// while the frames before were still being handled); `onStoppedByItself` at
// most once, from a thread of the layer,
// when the device went away or failed. None of them is called once stop()
// has returned. Host time is CLOCK_MONOTONIC in seconds, the clock of the
// audio layer (platform::hostTimeNow()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "src/platform/video/video_frame.h"

namespace corvel::platform {

// (value, timescale): a frame lasts value / timescale seconds.
using FrameDuration = std::pair<long long, long long>;

struct FrameRateRange {
  double minFrameRate = 0;
  double maxFrameRate = 0;
  FrameDuration minFrameDuration{1, 30};  // the duration of a frame at maxFrameRate

  friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

struct VideoFormat {
  int width = 0;
  int height = 0;
  std::vector<FrameRateRange> frameRateRanges;
  // How the device sends it: "raw" (uncompressed) or "jpeg"; the capture
  // converts either to BGRA.
  std::string encoding = "raw";

  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

struct VideoDeviceInfo {
  std::string uid;   // persistent: the key of per-device settings
  std::string name;  // what the user sees
  bool isExternal = true;  // a capture card or USB camera rather than a built-in one
  std::vector<VideoFormat> formats;
  bool hasAudio = false;  // sound comes with the picture

  friend bool operator==(const VideoDeviceInfo&, const VideoDeviceInfo&) = default;
};

class VideoDeviceError : public std::runtime_error {
 public:
  enum class Kind {
    noSuchDevice,  // the uid names no present device
    startFailed,   // the device refused to start or could not deliver a picture; what() says why
  };
  VideoDeviceError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct VideoCaptureConfig {
  // Index into the device's formats; none: whatever the device offers.
  std::optional<std::size_t> format;
  // Both the shortest and the longest frame duration; none: the format's own.
  std::optional<FrameDuration> frameDuration;
};

// Sound that came with the picture: interleaved 32-bit floats, valid only
// during the call that hands it over.
struct VideoAudioBlock {
  const float* samples = nullptr;
  std::uint32_t frames = 0;
  int channels = 0;
  double sampleRate = 0;
  double hostTime = 0;  // of the first frame
};

struct VideoCaptureHandlers {
  std::function<void(const VideoFrame&, double host)> onFrame;
  std::function<void(const VideoAudioBlock&)> onAudio;
  // How many frames were lost before the next one delivered.
  std::function<void(int count)> onDropped;
  std::function<void(const std::string& why)> onStoppedByItself;
};

class VideoCaptureStream {
 public:
  virtual ~VideoCaptureStream() = default;
  // Whether the stream delivers sound.
  virtual bool hasAudio() const = 0;
  // Idempotent. Returns once no handler runs or will run. Must not be called
  // from a handler.
  virtual void stop() = 0;
};

// Keeps a device-list observer registered while it lives.
class VideoDeviceWatch {
 public:
  virtual ~VideoDeviceWatch() = default;
};

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;

  // The video inputs, in the order the system finds them. Never throws.
  virtual std::vector<VideoDeviceInfo> devices() = 0;
  // `onChange` runs on the main thread (base::MainThread) after devices
  // appear or go away.
  virtual std::unique_ptr<VideoDeviceWatch> watchDevices(std::function<void()> onChange) = 0;
  // Opens and starts the device. Throws VideoDeviceError.
  virtual std::unique_ptr<VideoCaptureStream> openCapture(const std::string& uid, const VideoCaptureConfig& config,
                                                          VideoCaptureHandlers handlers) = 0;

  static std::shared_ptr<VideoBackend> current();
  static void setCurrent(std::shared_ptr<VideoBackend> backend);
  // "CORVEL_VIDEO_FILE" set: a FileVideoBackend over that file or folder
  // (looping, real time, or "CORVEL_VIDEO_FILE_SPEED" times faster); else
  // the V4L2 devices.
  static std::shared_ptr<VideoBackend> fromEnvironment();
};

inline constexpr const char* kVideoFileVariable = "CORVEL_VIDEO_FILE";
inline constexpr const char* kVideoFileSpeedVariable = "CORVEL_VIDEO_FILE_SPEED";

}  // namespace corvel::platform
