/*
 * Runs the video input: chooses a device, hands its frames on, and records the movie together with
 * the sync that places it against the sound. Device changes lead through refreshVideoDevices and
 * setSelectedVideoDeviceID to startVideo, which starts the capture. A recording goes from
 * startVideoRecording through noteRecordingSync, as often as wanted, to finishVideoRecording;
 * endVideoRecording may end the movie earlier. Ending the movie and writing its final sync are
 * queued in that order on timers_, and the results return to the main thread. Work posted there
 * holds a weak pointer to life_ and does nothing once the flow is gone.
 */
#include "src/app/flows/video_flow.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "src/base/main_thread.h"
#include "src/core/timing/line_up.h"

namespace corvel::app {

VideoFlow::VideoFlow(ModelHooks hooks, VideoHooks videoHooks, capture::LineUpCapture& lineUpCapture)
    : hooks_(std::move(hooks)),
      videoHooks_(std::move(videoHooks)),
      lineUpCapture_(lineUpCapture),
      videoCapture_(std::make_unique<capture::VideoCapture>()) {
  auto& settings = hooks_.settings();
  videoCrop_.set(settings.getDouble(cropKey).value_or(0.5));
  // A stored rate that is not recognised becomes the standard one; with nothing stored, the member
  // keeps its initial value.
  if (const auto raw = settings.getString(frameRateKey)) {
    videoFrameRate_.set(core::videoFrameRateFromRaw(*raw).value_or(core::standardVideoFrameRate));
  }
}

VideoFlow::~VideoFlow() {
  // Goes first, so that callbacks still waiting on the main thread find their weak pointer
  // expired. Only then are the observers dropped and the queue drained.
  life_.reset();
  videoObservers_.clear();
  // A movie still being finished uses the capture, which goes first.
  timers_.sync([] {});
  videoCapture_->stop();
}

void VideoFlow::setUpVideo() {
  // The callbacks are set once, before any capture runs on them.
  if (setUp_) {
    refreshVideoDevices();
    return;
  }
  setUp_ = true;
  videoCapture_->setCrop(videoCrop_.get());
  auto* capture = videoCapture_.get();
  videoCapture_->onFrame = [this, capture](const platform::VideoFrame& frame, double host) {
    lineUpCapture_.addFrame(frame, host);
    frameRelay_.push(frame, host);
    if (videoHooks_.viewerFrame) videoHooks_.viewerFrame(frame, host, capture->nominalFrameRate());
  };
  updateFrameRelay();
  // The meter gets the same samples as the hook, with their host time; its result later becomes
  // the measured delay in writeSync.
  videoCapture_->onReferenceAudio = [this](std::span<const float> samples, double rate, double host) {
    syncMeter_.feedReference(samples, rate, host);
    if (videoHooks_.feedReference) videoHooks_.feedReference(samples, rate, host);
  };
  videoCapture_->onInterrupted = [this, life = std::weak_ptr<bool>(life_)] {
    if (life.lock()) videoLost();
  };
  videoObservers_.push_back(capture::VideoCapture::observeDeviceChanges([this, life = std::weak_ptr<bool>(life_)] {
    if (life.lock()) refreshVideoDevices();
  }));
  refreshVideoDevices();
}

// The selection is left as it is, so a later refreshVideoDevices that still lists the device can
// start it again.
void VideoFlow::videoLost() {
  videoActive_.set(false);
  // A frame the lost input handed over just before it went is still on its
  // way to the main thread: it must not come back over the cleared picture.
  frameRelay_.setEnabled(false);
  liveHub_.show(std::nullopt, std::nullopt);
  // The movie ends here while the sound records on: the operator must know.
  const auto phase = hooks_.phase();
  if (phase == FlowPhase::recording || phase == FlowPhase::interrupted) {
    hooks_.report(capture::VideoError::description(capture::VideoError::Kind::cannotUse));
  }
}

void VideoFlow::refreshVideoDevices() {
  const auto devices = capture::VideoCapture::devices();
  std::vector<VideoDeviceEntry> entries;
  for (const auto& device : devices) entries.push_back({device.uid, device.name});
  videoDevices_.set(entries);

  const auto listed = [&](const std::string& id) {
    return std::any_of(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == id; });
  };
  // The list may tell of an unplugged input before its capture does (and the
  // capture then reports nothing once it is stopped for the new choice).
  if (const auto& running = selectedVideoDeviceID_.get(); videoActive_.get() && running && !listed(*running)) {
    videoLost();
  }
  std::optional<std::string> choice;
  // The stored choice comes before the current selection, and a device counts only while it is
  // listed.
  for (const auto& candidate : {hooks_.settings().getString(deviceKey), selectedVideoDeviceID_.get()}) {
    if (candidate && listed(*candidate)) {
      choice = candidate;
      break;
    }
  }
  if (!choice) {
    // An input that is not external is not picked here by itself; it has to come from the stored
    // choice or the selection. With no candidate at all, the empty choice also clears the stored
    // device.
    const auto external = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.isExternal; });
    if (external != devices.end()) choice = external->uid;
  }
  // A changed choice is started by setSelectedVideoDeviceID, so returning here avoids a second
  // start. An unchanged one is started below only if it is not running, which keeps a refresh from
  // interrupting a good picture.
  if (choice != selectedVideoDeviceID_.get()) {
    setSelectedVideoDeviceID(choice);
    return;
  }
  if (!videoActive_.get()) startVideo();
}

void VideoFlow::setSelectedVideoDeviceID(std::optional<std::string> id) {
  if (id == selectedVideoDeviceID_.get()) return;
  selectedVideoDeviceID_.set(id);
  videoHooks_.endLineUp();
  auto& settings = hooks_.settings();
  if (id) {
    settings.set(deviceKey, *id);
  } else {
    settings.remove(deviceKey);
  }
  // Each device keeps its own trim under the prefix and its id. It is loaded before the line-up is
  // refreshed, since the line-up may ask for it.
  storedVideoTrim_.set(settings.getDouble(trimKeyPrefix + id.value_or("none")).value_or(0));
  startVideo();
  videoHooks_.refreshLineUp();
}

// Stops and clears first, so that each early return and a failed start leave the video inactive
// with no old picture on screen. The device is looked up again by its id, because it may have gone
// since it was chosen.
void VideoFlow::startVideo() {
  videoCapture_->stop();
  videoActive_.set(false);
  liveHub_.show(std::nullopt, std::nullopt);
  const auto& selected = selectedVideoDeviceID_.get();
  if (hooks_.isViewer() || cameraDenied_.get() || hooks_.phase() == FlowPhase::recording || !selected) return;
  const auto devices = capture::VideoCapture::devices();
  const auto device = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uid == *selected; });
  if (device == devices.end()) return;
  videoCapture_->setFrameRateChoice(videoFrameRate_.get());
  try {
    videoCapture_->start(*device);
  } catch (const std::exception& error) {
    hooks_.setErrorMessage(error.what());
    return;
  }
  videoActive_.set(true);
  // Has to follow the line above: showsLiveVideo reads videoActive_, and without it the relay
  // could stay off when no strip has a region. It also turns the relay on again after videoLost.
  updateFrameRelay();
}

void VideoFlow::setVideoCrop(double crop) {
  videoCrop_.set(crop);
  videoCapture_->setCrop(crop);
  hooks_.settings().set(cropKey, crop);
}

void VideoFlow::setVideoFrameRate(core::VideoFrameRate rate) {
  if (rate == videoFrameRate_.get()) return;
  videoFrameRate_.set(rate);
  hooks_.settings().set(frameRateKey, std::string(core::rawValue(rate)));
  // The capture is given the rate just before it starts, so a new rate needs a restart.
  startVideo();
}

double VideoFlow::videoTrim() const {
  if (hooks_.phase() == FlowPhase::stopped) {
    if (const auto& sync = hooks_.session()->videoSync().get()) return sync->trim;
  }
  return storedVideoTrim_.get();
}

// A stopped session has a trim of its own beside the one stored for the device. Both are changed,
// each with its own comparison, because they may differ before the call.
void VideoFlow::setVideoTrim(double trim) {
  if (hooks_.phase() == FlowPhase::stopped) {
    const auto session = hooks_.session();
    if (auto sync = session->videoSync().get(); sync && sync->trim != trim) {
      // The offset moves against the trim, and the old trim is still needed here. With an offset
      // of 1.20, going from 0.10 to 0.15 gives 1.20 - 0.05 = 1.15.
      session->setVideoOffset(session->videoOffset().get().value_or(0) - (trim - sync->trim));
      sync->trim = trim;
      session->setVideoSync(sync);
      // A paused picture would otherwise stay on the frame that belonged to the old offset.
      if (!hooks_.isPlaying() && hooks_.hasVideoPlayer()) hooks_.seekVideoToPlayhead();
      scheduleTrimSave();
    }
  }
  if (trim == storedVideoTrim_.get()) return;
  storedVideoTrim_.set(trim);
  if (const auto& id = selectedVideoDeviceID_.get()) hooks_.settings().set(trimKeyPrefix + *id, trim);
  videoHooks_.updateHeadphoneDelay();
}

// Saves once the trim has been left alone for trimSaveDelay. Each call takes a new number, and
// only the latest still matches when its timer fires: of three quick changes numbered 1, 2 and 3,
// just 3 saves.
void VideoFlow::scheduleTrimSave() {
  const auto number = ++trimSave_;
  timers_.after(std::chrono::duration<double>(trimSaveDelay), [this, life = std::weak_ptr<bool>(life_), number] {
    base::MainThread::post([this, life, number] {
      // life is tested first, because trimSave_ belongs to the flow and may no longer exist.
      if (life.lock() && number == trimSave_) hooks_.save();
    });
  });
}

// Delays per camera take precedence over the single measured delay, and an empty list of them
// counts as none.
std::string VideoFlow::videoSyncStatus() const {
  const auto& sync = hooks_.session()->videoSync().get();
  if (!sync) return "";
  if (sync->cameraDelays && !sync->cameraDelays->empty()) {
    if (sync->cook) return "This session's camera delays were measured from its cook (Sync Video from Cook).";
    const auto strips = hooks_.strips();
    std::string items;
    for (const auto& [strip, delay] : *sync->cameraDelays) {
      if (!items.empty()) items += ", ";
      // A session may name strips that the present set does not have; these get a number counted
      // from 1, so index 5 reads "Camera 6".
      items += strip >= 0 && strip < static_cast<int>(strips.size()) ? hooks_.stripName(strip)
                                                                     : "Camera " + std::to_string(strip + 1);
      items += " " + std::to_string(wholeMilliseconds(delay)) + " ms";
    }
    return "This session's camera delays were measured before rolling: " + items + ".";
  }
  if (sync->measuredDelay) {
    return "This session's video delay was measured from the switcher audio: " +
           std::to_string(wholeMilliseconds(*sync->measuredDelay)) + " ms.";
  }
  return "This session's video delay couldn't be measured from the switcher audio; only the trim is applied.";
}

bool VideoFlow::showsLiveVideo() const {
  return videoActive_.get() && (hooks_.phase() != FlowPhase::stopped || !hooks_.hasVideoPlayer());
}

double VideoFlow::tileLag(int strip) const {
  const auto session = hooks_.session();
  const auto& sync = session->videoSync().get();
  if (!sync) return 0;
  std::vector<int> strips;
  if (const auto& tiles = session->videoTiles().get()) {
    for (const auto& tile : *tiles) strips.push_back(tile.strip);
  }
  return sync->lag(strip, strips);
}

// After a stop, the region is that of the strip's tile in the recorded movie and the frames come
// from the playback hub. Before that, it is the strip's own region in the live picture, without a
// lag. The result points to a hub inside this flow and must not outlive it.
std::optional<StripVideo> VideoFlow::stripVideo(int index) const {
  if (hooks_.phase() == FlowPhase::stopped) {
    if (!hooks_.hasVideoPlayer()) return std::nullopt;
    const auto& tiles = hooks_.session()->videoTiles().get();
    if (!tiles) return std::nullopt;
    for (const auto& tile : *tiles) {
      if (tile.strip == index) return StripVideo{&playbackHub_, tile.region, tileLag(index)};
    }
    return std::nullopt;
  }
  if (hooks_.isViewer() || !videoActive_.get()) return std::nullopt;
  const auto strips = hooks_.strips();
  if (index < 0 || index >= static_cast<int>(strips.size())) return std::nullopt;
  const auto& region = strips[static_cast<std::size_t>(index)].videoRegion;
  if (!region) return std::nullopt;
  return StripVideo{&liveHub_, *region, 0};
}

// The panel's strip is tried first, then the strips in order; the first one with a picture wins.
std::optional<PanelVideo> VideoFlow::panelVideo() const {
  std::vector<int> candidates;
  if (const auto panel = videoHooks_.panelStrip()) candidates.push_back(*panel);
  const auto strips = hooks_.strips();
  for (int i = 0; i < static_cast<int>(strips.size()); ++i) candidates.push_back(i);
  for (const int strip : candidates) {
    if (const auto video = stripVideo(strip)) {
      // The range is checked because a recorded tile or the panel may name a strip outside the
      // present set.
      const double crop = strip >= 0 && strip < static_cast<int>(strips.size())
                              ? strips[static_cast<std::size_t>(strip)].panelCrop.value_or(0.5)
                              : 0.5;
      return PanelVideo{video->hub, video->region, crop, strip, video->lag};
    }
  }
  return std::nullopt;
}

void VideoFlow::setVideoRegion(std::optional<core::VideoRegion> region, int strip) {
  const auto phase = hooks_.phase();
  // The movie's tiles were laid out from the regions at its start, so these stay fixed until the
  // recording is over.
  if (phase == FlowPhase::recording || phase == FlowPhase::interrupted) return;
  videoHooks_.endLineUp();
  auto strips = hooks_.strips();
  if (strip < 0 || strip >= static_cast<int>(strips.size())) return;
  strips[static_cast<std::size_t>(strip)].videoRegion = region ? std::optional(region->clamped()) : std::nullopt;
  hooks_.setStrips(std::move(strips));
  hooks_.saveStrips();
  // Reads the strips again, so it has to come after setStrips: the first region may turn the relay
  // on, and removing the last may turn it off.
  updateFrameRelay();
  videoHooks_.refreshLineUp();
  videoHooks_.updateHeadphoneDelay();
}

void VideoFlow::setPanelCrop(double crop, int strip) {
  auto strips = hooks_.strips();
  if (strip < 0 || strip >= static_cast<int>(strips.size())) return;
  // Limits the crop to 0 to 1: -0.2 becomes 0, 1.7 becomes 1 and 0.3 stays.
  strips[static_cast<std::size_t>(strip)].panelCrop = crop <= 0 ? 0.0 : std::min(crop, 1.0);
  hooks_.setStrips(std::move(strips));
  hooks_.saveStrips();
  videoHooks_.updateViewerPanel();
}

void VideoFlow::updateFrameRelay() {
  const auto strips = hooks_.strips();
  const bool anyRegion =
      std::any_of(strips.begin(), strips.end(), [](const auto& s) { return s.videoRegion.has_value(); });
  // The video area draws the whole live preview from the live hub too, so
  // the relay runs whenever that preview is on screen.
  const bool enabled = videoHooks_.showArrangeCameras() || anyRegion || hooks_.isViewer() || showsLiveVideo();
  const bool was = frameRelay_.enabled();
  frameRelay_.setEnabled(enabled);
  // A hub nobody feeds any more would hold its last frame as if it were live.
  if (was && !enabled) liveHub_.show(std::nullopt, std::nullopt);
}

// The key is made from the device and the regions by strip index; strips without a region are left
// out.
std::string VideoFlow::currentArrangement() const {
  std::map<int, core::VideoRegion> regions;
  const auto strips = hooks_.strips();
  for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
    if (const auto& region = strips[static_cast<std::size_t>(i)].videoRegion) regions[i] = *region;
  }
  return core::LineUp::arrangementKey(selectedVideoDeviceID_.get(), regions);
}

void VideoFlow::startVideoRecording(const std::filesystem::path& folder, bool highPerformance) {
  if (!videoActive_.get()) return;
  const auto session = hooks_.session();
  // The two lists run in parallel: with regions on strips 0 and 2, indices is {0, 2} and
  // regions[1] belongs to strip 2. Both empty means a movie of the portrait crop, without tiles.
  std::vector<int> indices;
  std::vector<core::VideoRegion> regions;
  const auto strips = hooks_.strips();
  for (int i = 0; i < static_cast<int>(strips.size()); ++i) {
    if (const auto& region = strips[static_cast<std::size_t>(i)].videoRegion) {
      indices.push_back(i);
      regions.push_back(*region);
    }
  }
  const auto [tileWidth, tileHeight] = core::TileLayout::tileSize(videoCapture_->inputSize(), regions, highPerformance);
  (void)tileWidth;
  session->setVideoTiles(indices.empty() ? std::nullopt
                                         : std::optional(core::TileLayout::pack(indices, tileHeight)));
  syncMeter_.reset();
  // Kept for the whole recording, so that writeSync does not pick up a trim changed while the
  // movie runs.
  recordingTrim_ = storedVideoTrim_.get();
  try {
    videoCapture_->startRecording(folder / core::SessionStore::videoFile,
                                  indices.empty() ? capture::VideoCapture::RecordingMode::portraitCrop()
                                                  : capture::VideoCapture::RecordingMode::tiles(regions, tileHeight));
  } catch (const std::exception& error) {
    // The tiles were set before the start and would now describe a movie that does not exist.
    session->setVideoTiles(std::nullopt);
    std::string message = std::string("Audio is recording, but video couldn't start: ") + error.what();
    // The error says only that no file was made; the disk may say why.
    if (const auto why = hooks_.whyNoFile(folder)) message += " " + *why;
    hooks_.setErrorMessage(message);
    return;
  }
  // Set only after a successful start: a session here is how the methods below know that a movie
  // is being recorded.
  recordingSession_ = session;
  syncNoted_ = false;
}

// Returns at once with a result that is still empty. The job on timers_ fills it in, so it may be
// read only by work queued there afterwards.
std::shared_ptr<VideoFlow::MovieEnd> VideoFlow::endMovie(
    std::function<void(std::function<capture::MovieFinished()>)> movieEnded) {
  auto end = std::make_shared<MovieEnd>();
  timers_.async([capture = videoCapture_.get(), meter = &syncMeter_, end, movieEnded = std::move(movieEnded)] {
    auto ending = capture->endRecording();
    end->firstFrameHost = ending.firstFrameHost;
    // The file's finishing begins at once, beside the rest of the stop.
    if (movieEnded && ending.finish) {
      movieEnded(std::move(ending.finish));
    } else {
      end->finish = std::move(ending.finish);
    }
    end->measuredDelay = meter->finish();
  });
  return end;
}

void VideoFlow::writeSync(core::Session& session, core::SyncMap map, double firstFrameHost, double inputStartHost,
                          std::optional<double> measuredDelay,
                          const std::optional<core::LineUp>& recordingLineUp) const {
  core::VideoSync sync(std::move(map), firstFrameHost, measuredDelay, recordingTrim_);
  std::vector<int> tileStrips;
  if (const auto& tiles = session.videoTiles().get()) {
    for (const auto& tile : *tiles) tileStrips.push_back(tile.strip);
  }
  if (recordingLineUp) recordingLineUp->apply(sync, tileStrips);
  // Asked after the line-up has been applied and before sync is moved away. With the first frame
  // at 100.50, the sound's start at 100.20 and an export delay of 0.08, the offset is 0.30 - 0.08
  // = 0.22.
  const double offset = (firstFrameHost - inputStartHost) - sync.exportDelay();
  session.setVideoSync(std::move(sync));
  session.setVideoOffset(offset);
}

// Writes a provisional sync while the movie is still running, from what the meter has so far. It
// does nothing before the first frame, and finishVideoRecording later replaces what it wrote.
void VideoFlow::noteRecordingSync(core::SyncMap map, std::optional<double> inputStartHost,
                                  const std::optional<core::LineUp>& recordingLineUp) {
  // Once the movie has ended, its stop writes the sync.
  if (!recordingSession_ || movieEnd_ || !inputStartHost) return;
  const auto first = videoCapture_->recordingFirstFrameHost();
  if (!first) return;
  writeSync(*recordingSession_, std::move(map), *first, *inputStartHost, syncMeter_.soFar(), recordingLineUp);
  syncNoted_ = true;
}

// True from the movie's first frame until a sync has been noted or the movie is ended.
bool VideoFlow::recordingSyncDue() const {
  return recordingSession_ && !movieEnd_ && !syncNoted_ && videoCapture_->recordingFirstFrameHost().has_value();
}

void VideoFlow::endVideoRecording(double endHost,
                                  std::function<void(std::function<capture::MovieFinished()>)> movieEnded) {
  if (!recordingSession_ || movieEnd_) return;
  // The end time has to reach the capture before the job that ends the recording is queued.
  videoCapture_->endRecordingAt(endHost);
  movieEnd_ = endMovie(std::move(movieEnded));
}

// Without a recorded movie, done is called at once with an empty job. Otherwise it is called later
// on the main thread, unless the flow has gone by then.
void VideoFlow::finishVideoRecording(core::SyncMap map, std::optional<double> inputStartHost,
                                     std::optional<core::LineUp> recordingLineUp, std::function<void(MovieJob)> done) {
  // Both members are emptied first, so a second call finds nothing to finish and the jobs below
  // work on their own copies.
  auto session = std::exchange(recordingSession_, nullptr);
  auto end = std::exchange(movieEnd_, nullptr);
  if (!session) {
    if (done) done(nullptr);
    return;
  }
  if (!end) end = endMovie();
  // After the movie's end on the same queue.
  timers_.async([this, life = std::weak_ptr<bool>(life_), end, session, map = std::move(map), inputStartHost,
                 recordingLineUp = std::move(recordingLineUp), done = std::move(done)] {
    // The result is read here on the queue, after endMovie's job has filled it; the session is
    // changed only on the main thread.
    base::MainThread::post([this, life, session, map, inputStartHost, measuredDelay = end->measuredDelay,
                            recordingLineUp, firstFrameHost = end->firstFrameHost, finish = end->finish, done] {
      if (!life.lock()) return;
      // Without both host times there is no offset to work out, so the session loses its tiles and
      // gets no final sync.
      if (!firstFrameHost || !inputStartHost) {
        session->setVideoTiles(std::nullopt);
      } else {
        writeSync(*session, map, *firstFrameHost, *inputStartHost, measuredDelay, recordingLineUp);
        if (auto tiles = session->videoTiles().get()) {
          // The tiles were packed from strip indices alone; the speaker that each strip has by now
          // is added here.
          for (auto& tile : *tiles) tile.speaker = session->existingSpeakerForStrip(tile.strip);
          session->setVideoTiles(tiles);
        }
      }
      // Comes last, so that the session is complete when the caller goes on. The job is empty if
      // movieEnded has already taken it.
      if (done) done(finish);
    });
  });
}

}  // namespace corvel::app
