// The V4L2 video inputs of this machine, through GStreamer: the device
// monitor lists them (with their formats from the device's caps and whether
// a sound device belongs to the same hardware), and a capture stream is a
// pipeline of the device's source (v4l2src), a converter to BGRA and an
// application sink, plus the device's sound through a converter to
// interleaved floats when it has any.
//
// Host times come from each buffer's timestamp and the pipeline's base time
// on the system's monotonic clock, which the pipeline is made to use.
//
// The GStreamer types stay inside the implementation. Thread-safety and the
// handlers' threads are as VideoBackend says: frames arrive on the video
// branch's streaming thread, sound on the audio branch's, and a device that
// fails or goes away is reported from the pipeline's bus watcher.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/video/video_backend.h"

namespace corvel::platform {

class GstVideoBackend final : public VideoBackend {
 public:
  GstVideoBackend();
  ~GstVideoBackend() override;

  std::vector<VideoDeviceInfo> devices() override;
  std::unique_ptr<VideoDeviceWatch> watchDevices(std::function<void()> onChange) override;
  std::unique_ptr<VideoCaptureStream> openCapture(const std::string& uid, const VideoCaptureConfig& config,
                                                  VideoCaptureHandlers handlers) override;
};

// The capture formats described by a device's caps (GStreamer's caps text):
// one per picture size and encoding (raw or JPEG), its frame rates gathered
// into ranges (a fixed rate is a range of one rate), largest picture first.
// Sizes or rates given as ranges of their own are skipped.
std::vector<VideoFormat> videoFormatsFromCaps(const std::string& caps);

// The sound device that belongs to a video device: the first that sits on
// the same hardware (its sysfs place below the video device's), else the
// first whose name is exactly the video device's (case counts).
struct SoundDeviceCandidate {
  std::string place;  // sysfs path without "/sys"
  std::string name;
};
std::optional<std::size_t> soundDeviceFor(const std::string& videoHardware, const std::string& videoName,
                                          const std::vector<SoundDeviceCandidate>& sounds);

// A capture stream over any GStreamer source descriptions (a test's
// "videotestsrc is-live=true", or a device's source), asking for `format` at
// `frameDuration` when given. Throws VideoDeviceError when the pipeline
// cannot be made or fails while starting.
std::unique_ptr<VideoCaptureStream> openGstCapture(const std::string& videoSource,
                                                   const std::optional<std::string>& audioSource,
                                                   const std::optional<VideoFormat>& format,
                                                   const std::optional<FrameDuration>& frameDuration,
                                                   VideoCaptureHandlers handlers);

}  // namespace corvel::platform
