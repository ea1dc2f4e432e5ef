// The viewer's past-session streams in the client room: a session the host
// plays for this viewer over the internet, shown as if it were open here.
// The stream's flow (ViewerPastStream) reaches the model only through the
// hooks made below, the current link among them; the room mirrors its
// state into the viewer's observable `streaming`.
#include <chrono>

#include "src/app/app_model.h"
#include "src/app/flows/video_flow.h"
#include "src/app/room/client_room.h"
#include "src/capture/playback/viewer_past_stream.h"
#include "src/core/session/session.h"

namespace corvel::app {

namespace {

// The viewer's past-session player as the stream drives it.
class StreamSound final : public capture::PastSound {
 public:
  explicit StreamSound(std::shared_ptr<ViewerSound> sound) : sound_(std::move(sound)) {}
  void setVolume(double volume) override { sound_->setVolume(volume); }
  void setMuted(bool muted) override { sound_->setMuted(muted); }
  void reopen() override { sound_->reopen(); }
  void close() override { sound_->close(); }
  void stop() override { sound_->stop(); }
  void play(const std::vector<float>& samples) override { sound_->play(samples); }

 private:
  std::shared_ptr<ViewerSound> sound_;
};

}  // namespace

void ClientRoom::makePastStream() {
  capture::ViewerPastStream::Model m;
  m.link = [this] { return viewer_.link.get(); };
  m.isViewer = [this] { return isViewer(); };
  m.playbackRate = [this] { return model_.playbackRate().get(); };
  m.soundVolume = [this] { return model_.viewerSoundVolume().get(); };
  m.soundMuted = [this] { return model_.viewerSoundMuted().get(); };
  m.clearShownSession = [this] {
    model_.teardownPlayback();
    model_.resetSessionForViewer();
  };
  m.showFolder = [this](const std::string& folder) {
    // A download of the same folder may go on; any other is given up.
    if (viewer_.downloadTask && viewer_.downloading.get() && viewer_.downloading.get()->folder != folder) {
      viewer_.downloadTask->cancel();
    }
    viewer_.wanted.reset();
    core::ViewerFeed feed;
    feed.show(core::ViewerFeed::Folder{folder});
    viewer_.feed.set(feed);
    if (viewer_.refreshTask) viewer_.refreshTask->cancel();
    viewer_.refreshTask.reset();
    viewer_.clock.reset();
    model_.setRoomPhase(AppModel::Phase::stopped());
    model_.setRoomVideoActive(false);
    model_.setActiveStrip(std::nullopt);
    model_.video().liveHub().show(std::nullopt, std::nullopt);
    model_.video().playbackHub().show(std::nullopt, std::nullopt);
  };
  m.showSession = [this](const core::Full& full) {
    model_.session().get()->replace(full.data);
    applyRoomStrips(full.strips);
    auto pending = viewer_.pending.get();
    pending.arrived(full.data.notes);
    viewer_.pending.set(pending);
  };
  m.showPicture = [this](capture::SharedPixelBuffer frame) {
    if (auto picture = hubPicture(frame)) model_.video().playbackHub().show(picture->first, picture->second);
  };
  m.clearPicture = [this] { model_.video().playbackHub().show(std::nullopt, std::nullopt); };
  m.playhead = [this](double position, bool playing) {
    model_.streamPlayhead(position, playing);
    mirrorStream();
  };
  m.ignoreLiveSound = [this] {
    if (viewer_.link) viewer_.link->setOnLiveAudio([](const std::vector<float>&) {});
  };
  m.sendActivity = [this] { sendActivity(); };
  m.returnToLive = [this] { returnToLive(); };
  m.notice = [this](const std::string& text) { viewer_.notice.set(text); };
  past_ = capture::ViewerPastStream::make(std::move(m), std::make_shared<StreamSound>(viewer_.pastSound));

  model_.streamsPast = [this] { return past_->streamsPast(); };
  model_.streamToggle = [this] { past_->streamToggle(); };
  model_.streamSeek = [this](double to) { past_->streamSeek(to); };
  model_.streamRate = [this](double rate) { past_->streamRate(rate); };
}

void ClientRoom::mirrorStream() {
  const auto& stream = past_->streaming();
  viewer_.streaming.set(stream);
  viewer_.pictureHeld.set(stream && stream->isOpen() && stream->picture() == core::PicturePace::held);
}

void ClientRoom::streamRoomSession(const core::SessionEntry& entry) {
  past_->streamRoomSession(entry);
  mirrorStream();
}

void ClientRoom::endStream() {
  past_->endStream();
  mirrorStream();
}

void ClientRoom::streamTick() { past_->streamTick(); }

void ClientRoom::endStreamForNewHost() {
  past_->endStreamForNewHost();
  mirrorStream();
}

}  // namespace corvel::app
