// The application model's companions: the hooks through which the model
// reaches the parts built beside it. Included by the files that set them
// (the client room, the flows' wiring) or call them (the model's own files).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "src/app/app_model.h"
#include "src/app/disk_alerts.h"
#include "src/capture/file_place.h"
#include "src/capture/movie_finished.h"

namespace corvel::app {

// What the model needs of parts built beside it: the client room, the
// video input and line-up, the improved transcript. Each defaults to
// doing nothing (a machine without that part); the owners set them.
struct AppModel::Companions {
  // Client room.
  std::function<void()> startClientRoomHost;
  std::function<void()> startClientRoomViewer;
  std::function<void()> publishClientRoomFull;
  std::function<void()> publishClientRoomSessions;
  std::function<void()> clientRoomSessionSaved;
  std::function<void()> clientRoomShootChanged;
  std::function<void(const std::filesystem::path&)> clientRoomSessionComplete;
  std::function<void(bool)> setRecording;
  std::function<void()> updateViewerPanel;
  // Live sound for viewers, on the capture thread (samples, rate, host time).
  std::function<void(std::span<const float>, double, double)> pushLiveAudio;
  // The viewers' sound delay (seconds).
  std::function<void(double)> setViewerSoundDelay;
  // Video and line-up.
  std::function<void()> setUpVideo;
  std::function<void()> refreshVideoDevices;
  std::function<void()> endLineUp;  // cancels a running line-up task too
  std::function<void()> updateFrameRelay;
  std::function<void()> refreshLineUp;
  std::function<double()> liveSoundDelay;
  // The sync meter's microphone feed, on the capture thread (samples, rate, host time).
  std::function<void(std::span<const float>, double, double)> syncMeterFeed;
  std::function<std::optional<double>(const std::vector<int>&)> lineUpMaxDelay;
  std::function<bool()> lineUpIsSaved;
  std::function<bool()> showsLiveVideo;
  std::function<double()> storedVideoTrim;
  std::function<bool()> isSyncingFromCook;
  // At Record, after capture runs: video recording into the folder.
  std::function<void(const std::filesystem::path&)> startVideoRecording;
  // At Stop, as capture stops: the video takes no picture after the host
  // time the sound ended at, and begins to finish.
  // `movieEnded` is called off the main thread with the job that finishes
  // the movie's file, once the movie has ended.
  std::function<void(double endHost, std::function<void(std::function<capture::MovieFinished()>)> movieEnded)>
      endVideoRecording;
  // At Stop: ends the video and writes its sync on the session, then
  // calls `done` on the main thread with the job that finishes the movie's
  // file (none without a movie), which waits on the disk.
  std::function<void(std::function<void(std::function<capture::MovieFinished()>)> done)>
      finishVideoRecording;
  // At each save while recording: the movie's sync so far on the session.
  std::function<void()> noteRecordingVideoSync;
  // The movie's first picture is in and no save has its sync yet.
  std::function<bool()> videoSyncDue;
  // How the video file's disk takes its writes; none while no video is recorded.
  std::function<std::optional<MediaState>()> videoDiskState;
  // The movie's file written again where it was when it was taken away
  // (see VideoCapture::keepInPlace); from any thread.
  std::function<capture::FilePlace()> keepVideoInPlace;
  // A movie is being recorded; main thread.
  std::function<bool()> recordsVideo;
  // Line-up capture from the monitoring input (raw mix; raw channels).
  std::function<void(std::span<const float>, double, double)> lineUpAudio;
  std::function<void(std::span<const std::span<const float>>, double, double)> lineUpChannels;
  // Improved transcript after a recording with microphone strips.
  std::function<void(const std::filesystem::path&)> startImproving;
  // Playback of the reference video beside the audio player.
  std::function<void()> preparedPlayback;
  std::function<void()> toreDownPlayback;
};

}  // namespace corvel::app
