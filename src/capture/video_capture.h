// The one video input of the recording machine (typically a switcher's
// multiview on a capture device): opens the device in the capture format
// that best serves the chosen frame rate, hands every frame to its owner
// with the frame's host time, hands on the sound that comes with the picture
// (the reference audio), and records `video.mov` while a session records,
// either as the camera regions side by side (tiles) or as a 9:16 portrait
// crop.
//
// `video.mov` is a QuickTime movie with one H.264 video track and no sound:
// tiles are `TileLayout::width(tileHeight)` wide each (one black tile when
// there are no regions) and `tileHeight` high, at 2.5 Mbit/s per 540-line
// tile scaled by the square of the height; the portrait crop is 720 × 1280 at
// 2.5 Mbit/s. Each frame is written at its host time, movie time 0 being the
// first written frame, whose host time stopRecording() returns. It is written
// in one-second fragments while recording, so a killed recording keeps its
// picture up to about its last second.
//
// Threads: one owner (the application model) makes one capture for the life
// of the process, sets the callbacks before start(), and calls the rest from
// any thread. Device configuration, frame delivery, `onFrame`,
// `onReferenceAudio` and the composing of recorded pictures run on the serial
// queue "video-capture"; encoding runs on the writer's own thread. A frame
// that arrives while the queue is still busy with the one before replaces
// the waiting frame (late frames are discarded, never queued); a frame the
// writer cannot take at once is skipped, and the video layer may let frames
// go before they reach this object. While recording, all of them count in
// CaptureHealth and are logged. `lock_` is held only for copies.
//
// When the device goes away or fails while capturing, the recording (if
// any) is finished so its file is whole, and `onInterrupted` runs on the main
// thread; the sound of the recording is not this object's and goes on.
// stopRecording() afterwards still returns the first frame's host time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "src/base/dispatch_queue.h"
#include "src/capture/file_place.h"
#include "src/capture/movie_finished.h"
#include "src/core/timing/video_layout.h"
#include "src/core/timing/video_region.h"
#include "src/platform/media/video_file_writer.h"
#include "src/platform/video/frame_composer.h"
#include "src/platform/video/video_backend.h"

namespace corvel::capture {

// A video input device as the video layer lists it.
using VideoDevice = platform::VideoDeviceInfo;

class VideoError : public std::runtime_error {
 public:
  enum class Kind { cannotUse, cannotRecord };
  explicit VideoError(Kind kind) : std::runtime_error(description(kind)), kind_(kind) {}
  Kind kind() const { return kind_; }
  static const char* description(Kind kind);

 private:
  Kind kind_;
};

class VideoCapture final {
 public:
  struct RecordingMode {
    enum class Kind { tiles, portraitCrop };
    Kind kind = Kind::portraitCrop;
    std::vector<core::VideoRegion> regions;  // tiles only, in tile order
    int tileHeight = core::TileLayout::tileHeight;

    static RecordingMode tiles(std::vector<core::VideoRegion> regions, int tileHeight) {
      return {Kind::tiles, std::move(regions), tileHeight};
    }
    static RecordingMode portraitCrop() { return {}; }
    friend bool operator==(const RecordingMode&, const RecordingMode&) = default;
  };

  // The portrait recording's frame size.
  static constexpr int outputWidth = 720;
  static constexpr int outputHeight = 1280;

  // The outcome of choosing a capture format for a frame rate.
  struct FormatChoice {
    std::size_t index = 0;  // into the device's formats
    std::optional<platform::FrameDuration> frameDuration;  // none: the format's own
    double appliedRate = 30;
    friend bool operator==(const FormatChoice&, const FormatChoice&) = default;
  };

  // One rectangle of the input drawn into the recorded picture.
  struct Placement {
    platform::PixelRect source;
    platform::PixelRect target;
    friend bool operator==(const Placement&, const Placement&) = default;
  };

  VideoCapture();
  ~VideoCapture();
  VideoCapture(const VideoCapture&) = delete;
  VideoCapture& operator=(const VideoCapture&) = delete;

  // The video inputs, in the order the video layer finds them. Never throws.
  static std::vector<VideoDevice> devices();
  // `handler` runs on the main thread after video inputs appear or go away;
  // observing lasts while the returned object lives.
  static std::unique_ptr<platform::VideoDeviceWatch> observeDeviceChanges(std::function<void()> handler);

  // Stops any running capture, chooses the format for `frameRateChoice()`,
  // and starts capturing `device`; returns once frames flow (or the device
  // was given a moment). Throws VideoError(cannotUse) when the device cannot
  // be opened or started; a device without formats is started in whatever
  // format it offers.
  void start(const VideoDevice& device);
  void stop();

  // Horizontal centre of the portrait crop, 0 (left) to 1 (right); clamped.
  double crop() const;
  void setCrop(double value);
  // Applies at the next start().
  core::VideoFrameRate frameRateChoice() const;
  void setFrameRateChoice(core::VideoFrameRate rate);
  // The rate the last format choice applied (30 before any).
  double nominalFrameRate() const;
  // The chosen capture format's size, when one was chosen.
  std::optional<std::pair<int, int>> inputSize() const;

  // Deletes any file at `url` and starts writing it. Throws
  // VideoError(cannotRecord) when the file or encoder cannot be made;
  // capture goes on either way.
  void startRecording(const std::filesystem::path& url, const RecordingMode& mode);
  // The recording's sound ended at `host` (host time, seconds): no frame
  // taken after it goes into the movie, however late stopRecording() comes,
  // and every frame taken up to it does, however late it arrives. Returns at
  // once; any thread.
  void endRecordingAt(double host);
  // Finishes the movie and returns the host time of its first frame; none
  // when no frame was written (the file is then removed) or the file could
  // not be completed. Blocks until the file is finished; after
  // endRecordingAt, first until a frame taken past the end has come (the
  // ones before it are then in), for at most `lateFrames`.
  std::optional<double> stopRecording();
  // stopRecording() in two steps: the recording ends now (after any late
  // frames, as above) and the host time of its first frame is known, while
  // finishing the file, which waits on the disk, is the returned job's,
  // to be run on any thread (once). A recording without a picture has its
  // file removed by the job.
  struct Ending {
    std::optional<double> firstFrameHost;
    std::function<MovieFinished()> finish;  // none without a recording
  };
  Ending endRecording();
  // When the recording's file no longer has its name (deleted with its
  // folder, or moved away), writes it there again with all it holds and goes
  // on there. The folder must be there. Nothing without a recording. Any
  // thread; waits for the picture being written.
  FilePlace keepInPlace();
  // How the recording's disk takes its writes: while it refuses them, why
  // (errno), and the pictures left out so far, for a refusing disk and for
  // the sound. From any thread.
  struct DiskHealth {
    int stallError = 0;
    std::int64_t picturesLost = 0;
    // Pictures left out so that the sound reached the disk first.
    std::int64_t picturesGivenWay = 0;
    double frameRate = 30;
  };
  DiskHealth diskHealth() const;
  // The host time of the running recording's first picture once it is in
  // the movie; none before, and once the recording has ended. From any thread.
  std::optional<double> recordingFirstFrameHost() const;
  static constexpr std::chrono::milliseconds lateFrames{500};

  // Every captured frame and its host time, on the capture queue.
  std::function<void(const platform::VideoFrame&, double)> onFrame;
  // The first channel of the reference audio, its sample rate and the host
  // time of its first sample, on the capture queue.
  std::function<void(std::span<const float>, double, double)> onReferenceAudio;
  // The device went away or failed while capturing; on the main thread,
  // unless capture was started again before it got there.
  std::function<void()> onInterrupted;

  // The pure steps, for tests and benchmarks.
  static std::optional<FormatChoice> chooseFormat(const std::vector<platform::VideoFormat>& formats,
                                                  core::VideoFrameRate rate);
  static platform::VideoFileSettings recordingSettings(const RecordingMode& mode, double frameRate);
  static std::vector<Placement> layout(const RecordingMode& mode, int inputWidth, int inputHeight, double crop);
  // Draws a frame into a recorded picture as `mode` asks.
  static void compose(platform::FrameComposer& composer, const platform::VideoFrame& frame, const RecordingMode& mode,
                      double crop, const platform::YuvImage& picture);

  // One frame through the capture queue as the device delivers it; tests
  // feed it directly.
  void receive(const platform::VideoFrame& frame, double host);

 private:
  struct Recording;
  struct Life;

  void drain();
  void process(const platform::VideoFrame& frame, double host);
  void append(const platform::VideoFrame& frame, double host);
  void receiveAudio(const platform::VideoAudioBlock& block);
  void lost(std::uint64_t generation, const std::string& why);
  void stopStream();
  // Frames the device made that never reached this object (it was late).
  void droppedByInput(int count);
  void noteSkip(Recording& recording, const char* why, int count = 1);

  mutable std::mutex lock_;
  double cropCenter_ = 0.5;
  double frameRate_ = 30;
  std::optional<std::pair<int, int>> formatSize_;
  core::VideoFrameRate chosenRate_ = core::VideoFrameRate::r23_976;
  std::shared_ptr<Recording> recording_;
  std::optional<double> recordingFirstHost_;  // the first picture of recording_
  std::optional<double> recordingEnd_;  // host time past which no frame is recorded
  bool passedEnd_ = false;              // a frame taken past it has come
  std::condition_variable endPassed_;
  // A recording finished because its device went away, kept for stopRecording().
  std::optional<std::optional<double>> lostRecording_;
  std::optional<std::pair<platform::VideoFrame, double>> pending_;
  bool drainScheduled_ = false;
  std::uint64_t generation_ = 0;

  // Queue only.
  std::unique_ptr<platform::VideoCaptureStream> stream_;
  platform::FrameComposer composer_;

  std::shared_ptr<Life> life_;
  base::DispatchQueue queue_{"video-capture"};  // last: destroyed first, while the rest still lives
};

}  // namespace corvel::capture
