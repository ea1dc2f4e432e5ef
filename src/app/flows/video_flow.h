// The application model's side of the one video input (typically a
// switcher's multiview): which capture devices are offered and which one is
// used, starting and restarting the capture, handing every frame to the live
// tiles, the camera line-up and the viewers, the per-strip camera regions
// and panel crops, the portrait reframe, the frame-rate choice, the video
// delay trim (per camera, and per opened session), the text that tells how
// an opened session's video was synchronised, and what each strip's tile
// and the big panel show.
//
// Owned by the application model; main thread, except the per-frame and
// reference-audio hand-offs, which run on the capture's queue and touch only
// objects that guard themselves (the line-up capture, the frame relay, the
// viewers' frame hook, the sync meter). Camera access on Linux is the
// device's own permission: a device that cannot be opened reports its error
// when capture starts, so `cameraDenied` stays false here.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/app/flows/frame_hub.h"
#include "src/app/flows/video_views.h"
#include "src/app/flows/model_hooks.h"
#include "src/base/dispatch_queue.h"
#include "src/base/observable.h"
#include "src/capture/line_up_capture.h"
#include "src/capture/sync_meter.h"
#include "src/capture/video_capture.h"
#include "src/core/timing/line_up.h"
#include "src/core/timing/sync_map.h"
#include "src/core/timing/video_layout.h"

namespace corvel::app {

// What the video input needs of the rest of the model.
struct VideoHooks {
  // The line-up ends (after its task is cancelled), and is reloaded after a
  // change of the camera set-up.
  std::function<void()> endLineUp = [] {};
  std::function<void()> refreshLineUp = [] {};
  std::function<void()> updateHeadphoneDelay = [] {};
  std::function<void()> updateViewerPanel = [] {};
  std::function<bool()> showArrangeCameras = [] { return false; };
  std::function<std::optional<int>()> panelStrip = [] { return std::optional<int>(); };
  // On the capture queue: the reference audio (after the sync meter has it).
  std::function<void(std::span<const float>, double rate, double host)> feedReference;
  // On the capture queue: a frame for the viewers, with the capture's rate.
  std::function<void(const platform::VideoFrame&, double host, double frameRate)> viewerFrame;
};

class VideoFlow final {
 public:
  static constexpr const char* deviceKey = "videoDevice";
  static constexpr const char* cropKey = "videoCrop";
  static constexpr const char* frameRateKey = "videoFrameRate";
  static constexpr const char* trimKeyPrefix = "videoTrim.";
  // The wait after the last trim change of an opened session before it is saved.
  static constexpr double trimSaveDelay = 0.5;

  // Reads "videoCrop" and "videoFrameRate"; starts nothing.
  VideoFlow(ModelHooks hooks, VideoHooks videoHooks, capture::LineUpCapture& lineUpCapture);
  ~VideoFlow();
  VideoFlow(const VideoFlow&) = delete;
  VideoFlow& operator=(const VideoFlow&) = delete;

  capture::VideoCapture& videoCapture() { return *videoCapture_; }
  // Sound-to-picture delay of a recording: the microphones are fed by the
  // capture input, the reference audio by the video input.
  capture::SyncMeter& syncMeter() { return syncMeter_; }
  FrameHub& liveHub() { return liveHub_; }
  FrameHub& playbackHub() { return playbackHub_; }
  FrameRelay& frameRelay() { return frameRelay_; }

  // At the host launch: wires the capture and watches the devices (once),
  // then chooses a device.
  void setUpVideo();
  void refreshVideoDevices();

  const base::Observable<std::vector<VideoDeviceEntry>>& videoDevices() const { return videoDevices_; }
  const base::Observable<std::optional<std::string>>& selectedVideoDeviceID() const { return selectedVideoDeviceID_; }
  void setSelectedVideoDeviceID(std::optional<std::string> id);
  const base::Observable<bool>& videoActive() const { return videoActive_; }
  // A viewer has no capture: its picture is the host's, shown while it follows live.
  void setRoomVideoActive(bool active) { videoActive_.set(active); }
  const base::Observable<bool>& cameraDenied() const { return cameraDenied_; }
  const base::Observable<double>& videoCrop() const { return videoCrop_; }
  void setVideoCrop(double crop);
  const base::Observable<core::VideoFrameRate>& videoFrameRate() const { return videoFrameRate_; }
  void setVideoFrameRate(core::VideoFrameRate rate);
  const base::Observable<double>& storedVideoTrim() const { return storedVideoTrim_; }

  // The trim in force for the recording in progress (copied at its start).
  double recordingTrim() const { return recordingTrim_; }
  void setRecordingTrim(double trim) { recordingTrim_ = trim; }

  double videoTrim() const;
  void setVideoTrim(double trim);
  std::string videoSyncStatus() const;
  bool showsLiveVideo() const;
  std::optional<StripVideo> stripVideo(int index) const;
  std::optional<PanelVideo> panelVideo() const;
  void setVideoRegion(std::optional<core::VideoRegion> region, int strip);
  void setPanelCrop(double crop, int strip);
  void updateFrameRelay();
  // The key of the present camera set-up.
  std::string currentArrangement() const;
  // (Re)starts capture of the selected device.
  void startVideo();

  // At Record, once capture runs: the session's camera tiles (the strips
  // with a camera region) and the recording of "video.mov" into the folder.
  // A failure leaves the audio recording going, with a message.
  void startVideoRecording(const std::filesystem::path& folder, bool highPerformance);
  // At Stop, as the sound ends (`endHost`, host seconds): "video.mov" takes
  // no picture after it, and the movie and the delay measurement are
  // finished off the main thread while the rest of the recording ends.
  // Without a video recording it does nothing.
  // `movieEnded`, when given, is called off the main thread as soon as the
  // movie has ended, with the job that finishes its file (which the job
  // given to finishVideoRecording's `done` then is not).
  void endVideoRecording(double endHost, std::function<void(std::function<capture::MovieFinished()>)> movieEnded = nullptr);
  // At Stop: ends "video.mov" and finishes the delay measurement off the
  // main thread (unless endVideoRecording began it), then writes its sync
  // (from the audio input's sync map and start, the measured delay, the trim
  // and the line-up in force) on the session the recording was made for,
  // and calls `done` on the main thread with the job that finishes the
  // movie's file. That job waits on the disk, so it is the caller's to run
  // with the other files of the recording, off the main thread. Without a
  // video recording it only calls `done`, with no job.
  using MovieJob = std::function<capture::MovieFinished()>;
  void finishVideoRecording(core::SyncMap map, std::optional<double> inputStartHost,
                            std::optional<core::LineUp> recordingLineUp, std::function<void(MovieJob)> done);
  // While the movie records, at each save: its sync as far as it is known
  // (the sound's map so far, the delay measured so far, the trim and the
  // line-up in force) on the session, so a recording cut off before its
  // Stop plays its picture with its sound. Nothing before the first picture.
  void noteRecordingSync(core::SyncMap map, std::optional<double> inputStartHost,
                         const std::optional<core::LineUp>& recordingLineUp);
  // The movie's first picture is in and no save has taken its sync yet:
  // until one does, a recording cut off there plays its picture off the
  // sound. Main thread.
  bool recordingSyncDue() const;
  // A movie is being recorded.
  bool recordsVideo() const { return recordingSession_ != nullptr; }

 private:
  // What finishing the movie gave; written and read on `timers_` only.
  struct MovieEnd {
    std::optional<double> firstFrameHost;
    std::optional<double> measuredDelay;
    MovieJob finish;
  };
  // Ends the movie and finishes the delay measurement on `timers_`.
  std::shared_ptr<MovieEnd> endMovie(std::function<void(std::function<capture::MovieFinished()>)> movieEnded = nullptr);
  // The running capture's device went away or failed: no live picture, and
  // a recording's movie has ended.
  void videoLost();
  double tileLag(int strip) const;
  // The sync of the movie whose first picture was at `firstFrameHost`, and
  // where the picture begins against the sound, on `session`.
  void writeSync(core::Session& session, core::SyncMap map, double firstFrameHost, double inputStartHost,
                 std::optional<double> measuredDelay, const std::optional<core::LineUp>& recordingLineUp) const;
  void scheduleTrimSave();

  ModelHooks hooks_;
  VideoHooks videoHooks_;
  capture::LineUpCapture& lineUpCapture_;
  FrameHub liveHub_;
  FrameHub playbackHub_;
  FrameRelay frameRelay_{liveHub_};
  capture::SyncMeter syncMeter_;
  base::Observable<std::vector<VideoDeviceEntry>> videoDevices_;
  base::Observable<std::optional<std::string>> selectedVideoDeviceID_;
  base::Observable<bool> videoActive_{false};
  base::Observable<bool> cameraDenied_{false};
  base::Observable<double> videoCrop_{0.5};
  base::Observable<core::VideoFrameRate> videoFrameRate_{core::standardVideoFrameRate};
  base::Observable<double> storedVideoTrim_{0};
  double recordingTrim_ = 0;
  bool setUp_ = false;
  std::uint64_t trimSave_ = 0;
  // The session whose video is being recorded.
  std::shared_ptr<core::Session> recordingSession_;
  // The movie of that recording being finished since its sound ended.
  std::shared_ptr<MovieEnd> movieEnd_;
  // Its sync has been put on the session for a save at least once.
  bool syncNoted_ = false;
  std::vector<std::unique_ptr<platform::VideoDeviceWatch>> videoObservers_;
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  base::DispatchQueue timers_{"video-flow"};
  // Last: its queue stops (and its callbacks end) before the rest goes.
  std::unique_ptr<capture::VideoCapture> videoCapture_;
};

}  // namespace corvel::app
