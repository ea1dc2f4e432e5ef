// Test support: the video input's flows over the standard multiview as the
// process's file-backed video device, with the strips' camera regions on
// its first three cameras, the sound that comes with the picture recorded
// as the session's programme ("audio.m4a" and the sync map a recording
// keeps) and handed to the line-up capture as its monitoring audio.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/app/flows/line_up_flow.h"
#include "src/app/flows/testing/flow_test_model.h"
#include "src/app/flows/video_flow.h"
#include "src/capture/audio_input.h"
#include "src/capture/audio_recorder.h"
#include "src/capture/testing/video_test_support.h"
#include "src/core/timing/sync_map_builder.h"

namespace corvel::app::testing {

// Camera i of the multiview's 2 × 2 grid.
inline core::VideoRegion multiviewCamera(int i) { return core::VideoRegion{(i % 2) * 0.5, (i / 2) * 0.5, 0.5, 0.5}; }

class MultiviewRig {
 public:
  explicit MultiviewRig(platform::FileVideoOptions options = {.speed = 4,
                                                             .atEnd = platform::FileVideoOptions::AtEnd::hold})
      : devices(options) {
    for (int i = 0; i < 3; ++i) {
      model.strips[static_cast<std::size_t>(i)].videoRegion = multiviewCamera(i);
      model.strips[static_cast<std::size_t>(i)].label = std::string(1, static_cast<char>('A' + i)) + "nn";
    }
    LineUpHooks lineUpHooks;
    lineUpHooks.monitorExists = [] { return true; };
    lineUpHooks.videoActive = [this] { return video->videoActive().get(); };
    lineUpHooks.currentArrangement = [this] { return video->currentArrangement(); };
    lineUpHooks.selectedVideoDeviceID = [this] { return video->selectedVideoDeviceID().get(); };
    lineUpHooks.storedVideoTrim = [this] { return video->storedVideoTrim().get(); };
    lineUpHooks.startBeacon = [] {};
    lineUpHooks.sendEvent = [this](const pop::SyncEvent& event) { events.push_back(event); };
    lineUp = std::make_unique<LineUpFlow>(model.hooks(), lineUpHooks, model.folder.path / "Line Up");

    VideoHooks videoHooks;
    videoHooks.endLineUp = [this] { lineUp->endLineUp(); };
    videoHooks.refreshLineUp = [this] { lineUp->refreshLineUp(); };
    videoHooks.feedReference = [this](std::span<const float> samples, double rate, double host) {
      lineUp->lineUpCapture().addAudio(samples, rate, host);
      std::lock_guard guard(lock);
      if (!recorder) return;
      if (!startHost) startHost = host;
      builder.note(written / rate, host, static_cast<double>(samples.size()) / rate);
      written += static_cast<double>(samples.size());
      recorder->write(std::vector<float>(samples.begin(), samples.end()));
    };
    // Handed every frame the capture keeps, as the line-up is.
    videoHooks.viewerFrame = [this](const platform::VideoFrame&, double host, double) {
      std::lock_guard guard(lock);
      keptFrames.push_back(host);
    };
    video = std::make_unique<VideoFlow>(model.hooks(), videoHooks, lineUp->lineUpCapture());
  }

  // A capture lets a frame go when the one before it is still being handled,
  // as a camera's late frames are: on a machine that cannot give it the pace
  // the file plays at, it keeps only some. Why the frames kept so far do not
  // follow each other frame by frame (most steps between them longer than
  // one frame of the movie), or nothing when they do.
  std::optional<std::string> framesLetGo() {
    std::vector<double> steps;
    {
      std::lock_guard guard(lock);
      for (std::size_t i = 1; i < keptFrames.size(); ++i) steps.push_back(keptFrames[i] - keptFrames[i - 1]);
    }
    if (steps.empty()) return "the capture kept no frame";
    std::sort(steps.begin(), steps.end());
    const double median = steps[steps.size() / 2];
    const double frame = 1.0 / platform::testing::MultiviewFixture::frameRate;
    if (median <= 1.5 * frame) return std::nullopt;
    return "the capture kept " + std::to_string(steps.size() + 1) + " frames, most of them " +
           std::to_string(static_cast<int>(median * 1000)) + " ms of the movie apart";
  }

  // The whole multiview recorded into a new session folder `name` (made the
  // session's folder), the way a recording records it: the video input
  // starts, the programme and "video.mov" are written until the file has
  // played, then the video's sync is written on the session. Returns the
  // folder.
  std::filesystem::path recordSession(const std::string& name) {
    model.settings.set(VideoFlow::deviceKey, capture::testing::kMultiview);
    video->setUpVideo();
    EXPECT_TRUE(video->videoActive().get());
    const auto folder = model.makeFolder(name);
    model.sessionFolder = folder;
    model.phase = FlowPhase::recording;
    startProgramme(folder);
    video->startVideoRecording(folder, false);
    EXPECT_TRUE(devices.waitForWholeFile());
    const auto [map, startHost] = stopProgramme();
    bool finished = false;
    // The movie's file is finished by the job handed back, as the model does beside the sound files.
    video->finishVideoRecording(map, startHost, std::nullopt, [&](VideoFlow::MovieJob movie) {
      if (movie) movie();
      finished = true;
    });
    EXPECT_TRUE(FlowTestModel::pumpUntil([&] { return finished; }));
    model.phase = FlowPhase::stopped;
    return folder;
  }

  // Records the programme into `folder` from now on.
  void startProgramme(const std::filesystem::path& folder) {
    std::lock_guard guard(lock);
    recorder = std::make_unique<capture::AudioRecorder>(folder / "audio.m4a", capture::AudioInput::canonicalFormat(),
                                                        96000);
  }
  // Closes "audio.m4a"; the sync map and the start host of the programme.
  std::pair<core::SyncMap, std::optional<double>> stopProgramme() {
    std::unique_ptr<capture::AudioRecorder> closing;
    {
      std::lock_guard guard(lock);
      closing = std::move(recorder);
    }
    if (closing) closing->close();
    std::lock_guard guard(lock);
    return {builder.map, startHost};
  }

  FlowTestModel model;
  capture::testing::VideoDevices devices;
  std::vector<pop::SyncEvent> events;
  std::mutex lock;
  std::unique_ptr<capture::AudioRecorder> recorder;
  core::SyncMapBuilder builder;
  double written = 0;
  std::optional<double> startHost;
  std::vector<double> keptFrames;  // host times of the frames the capture kept
  // Last: destroyed first, so that no callback of the capture outlives what it touches.
  std::unique_ptr<LineUpFlow> lineUp;
  std::unique_ptr<VideoFlow> video;
};

}  // namespace corvel::app::testing
