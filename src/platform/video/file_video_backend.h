// Video devices made of movie files: a video file (or every movie in a
// folder) is a video input with the file's picture size and frame rate and,
// when the file has sound, that sound as the device's own audio. The file is
// decoded and played in real time (or faster, for tests) with a monotonic
// host clock. It serves every test that needs no camera and lets the studio
// run on a machine without one ("CORVEL_VIDEO_FILE", see VideoBackend).
//
// A device's uid is its file name ("multiview.mov"), its name the file name
// without extension. An item (frame or sound block) at movie time t of pass
// k carries host time start + k × passLength + t, start being the monotonic
// clock when the stream opened; with `speed` above 1 items come that many
// times faster than their host times advance (the host times stay those of
// real-time capture), and with speed 0 as fast as the file decodes. The
// device always delivers its file's own size and rate, whatever format the
// caller asks for.
//
// Test controls: `vanish` takes a device away (its streams stop by
// themselves, watchers hear of it), `restore` brings it back, and the
// delivered counters with `waitForFrames` tell how far a device was played.
//
// Thread-safe. Streams and the backend share their state, so either may
// outlive the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/platform/video/video_backend.h"

namespace corvel::platform {

struct FileVideoOptions {
  enum class AtEnd {
    loop,    // play the file again
    hold,    // deliver nothing more after the last item
    vanish,  // the device goes away after the last item
  };
  double speed = 1;  // 1: real time; 2: twice as fast; 0: as fast as possible
  AtEnd atEnd = AtEnd::loop;
};

class FileVideoBackend final : public VideoBackend {
 public:
  // `source` is one movie file or a folder of them.
  explicit FileVideoBackend(std::filesystem::path source, FileVideoOptions options = {});
  ~FileVideoBackend() override;

  std::vector<VideoDeviceInfo> devices() override;
  std::unique_ptr<VideoDeviceWatch> watchDevices(std::function<void()> onChange) override;
  std::unique_ptr<VideoCaptureStream> openCapture(const std::string& uid, const VideoCaptureConfig& config,
                                                  VideoCaptureHandlers handlers) override;

  void vanish(const std::string& uid);
  void restore(const std::string& uid);

  // Frames delivered by all streams of the device so far.
  std::int64_t deliveredFrames(const std::string& uid) const;
  // Waits until at least `frames` frames of the device were delivered.
  bool waitForFrames(const std::string& uid, std::int64_t frames, std::chrono::duration<double> timeout) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvel::platform
