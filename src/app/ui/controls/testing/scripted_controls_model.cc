#include "src/app/ui/controls/testing/scripted_controls_model.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <QImage>
#include <QPainter>

#include "src/app/ui/testing/recording_stand_in.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/core/session/session.h"
#include "src/core/timing/video_layout.h"

namespace corvel::ui::testing {

platform::VideoFrame StillFrames::multiview(int width, int height) {
  auto image = std::make_shared<QImage>(width, height, QImage::Format_ARGB32);
  image->fill(QColor(0x10, 0x12, 0x14));
  QPainter p(image.get());
  // Programme and preview on top, eight small cameras below, as a switcher shows them.
  const QColor tones[] = {QColor(0x6B, 0x5A, 0x48), QColor(0x4C, 0x5E, 0x6B), QColor(0x5E, 0x6B, 0x4C),
                          QColor(0x6B, 0x4C, 0x5E)};
  p.fillRect(QRectF(0, 0, width / 2.0, height / 2.0), QColor(0x3A, 0x40, 0x3C));
  p.fillRect(QRectF(width / 2.0, 0, width / 2.0, height / 2.0), QColor(0x2E, 0x33, 0x38));
  const auto& boxes = core::MultiviewLayout::atemBoxes();
  // Boxes are fractions of the frame, so they are multiplied up to pixels. The four tones repeat,
  // and box 5 gets tone 1.
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const QRectF r(boxes[i].x * width, boxes[i].y * height, boxes[i].width * width, boxes[i].height * height);
    // The 2-pixel inset leaves the dark ground visible as a line between neighbouring cameras.
    p.fillRect(r.adjusted(2, 2, -2, -2), tones[i % 4]);
    // A head and shoulders in each camera.
    p.setPen(Qt::NoPen);
    p.setBrush(tones[i % 4].lighter(160));
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.40), r.width() * 0.06, r.height() * 0.13);
    p.drawRoundedRect(QRectF(r.center().x() - r.width() * 0.12, r.top() + r.height() * 0.58, r.width() * 0.24,
                             r.height() * 0.5),
                      r.width() * 0.05, r.width() * 0.05);
  }
  p.setPen(QPen(QColor(255, 255, 255, 60), 2));
  p.drawLine(QPointF(width / 2.0, 0), QPointF(width / 2.0, height / 2.0));
  // Painting has to be finished before the pixels are handed out below.
  p.end();
  platform::VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = static_cast<int>(image->bytesPerLine());
  frame.data = image->constBits();
  // data points straight into the image's memory, so the frame shares ownership of the image to
  // keep those pixels alive.
  frame.owner = image;
  return frame;
}

ScriptedControlsModel::ScriptedControlsModel(Role role, std::filesystem::path photos)
    : role_(role), photos_(std::move(photos)) {
  sessionValue.set(std::make_shared<core::Session>());
}

bool ScriptedControlsModel::called(const std::string& name) const { return count(name) > 0; }

std::size_t ScriptedControlsModel::count(const std::string& name) const {
  // Compares whole entries, and many carry their arguments: after setMuted(true, 2) the name to
  // ask for is "setMuted(true,2)", while "setMuted" finds nothing.
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
}

void ScriptedControlsModel::startRecording() {
  // Written down before the checks, so a refused start is counted as well.
  calls.push_back("startRecording");
  // As the model does: a second start while one is under way is refused.
  const PhaseKind kind = phaseValue.get().kind;
  if (busyValue.get() || kind == PhaseKind::recording || kind == PhaseKind::interrupted) return;
  busyValue.set(true);
  if (finishStartAtOnce) finishStart();
}

void ScriptedControlsModel::stopRecording() {
  calls.push_back("stopRecording");
  const PhaseKind kind = phaseValue.get().kind;
  if (busyValue.get() || (kind != PhaseKind::recording && kind != PhaseKind::interrupted)) return;
  // Stays busy until the test calls finishStop(); there is no switch here to finish at once, as
  // there is for a start.
  busyValue.set(true);
}

void ScriptedControlsModel::finishStart() {
  // The flag does not tell a start from a stop, so the caller must use the finish that matches its
  // request. With nothing under way the call does nothing.
  if (!busyValue.get()) return;
  clockValue.set(0);
  phaseValue.set(Phase::of(PhaseKind::recording));
  // Cleared last, when clock and phase already show the new recording.
  busyValue.set(false);
}

void ScriptedControlsModel::finishStop() {
  if (!busyValue.get()) return;
  phaseValue.set(Phase::of(PhaseKind::stopped));
  busyValue.set(false);
}

void ScriptedControlsModel::newSession() {
  calls.push_back("newSession");
  if (phaseValue.get().kind != PhaseKind::stopped) return;
  sessionValue.set(std::make_shared<core::Session>());
  clockValue.set(0);
  cleanupValue.set(Cleanup{});
  // The phase changes last, so whoever reacts to it finds the new session, a clock at zero and an
  // empty clean-up in place.
  phaseValue.set(Phase::of(PhaseKind::ready));
}

void ScriptedControlsModel::resumeRecording() {
  const auto& id = selectedDeviceIDValue.get();
  const auto& devices = devicesValue.get();
  // With no device selected the test fails for each device, so that case ends in the same message
  // as an id that is not in the list.
  const auto device = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return id && d.id == *id; });
  if (device == devices.end()) {
    errorMessageValue.set("Choose an audio input to resume the recording.");
    return;
  }
  // Unlike start and stop, this is written down only once a device is found, because the entry
  // carries its uid.
  calls.push_back("resumeRecording(" + device->uid + ")");
  // A scripted failure sets the message and leaves the phase as it was.
  if (startCaptureFailure) {
    errorMessageValue.set(*startCaptureFailure);
    return;
  }
  phaseValue.set(Phase::of(PhaseKind::recording));
}

void ScriptedControlsModel::setLiveLineUp(bool v) {
  calls.push_back(v ? "setLiveLineUp(true)" : "setLiveLineUp(false)");
  liveLineUpValue.set(v);
}

bool ScriptedControlsModel::canEditDuringSession() const {
  if (role_ == Role::viewer) return false;
  const PhaseKind k = phaseValue.get().kind;
  return k == PhaseKind::recording || k == PhaseKind::interrupted || k == PhaseKind::stopped;
}

bool ScriptedControlsModel::canMarkTake() const {
  if (role_ == Role::viewer) return false;
  // A selection of words is enough in any phase; without one a recording must be running.
  return selectedWordsValue.get().has_value() || phaseValue.get().kind == PhaseKind::recording;
}

void ScriptedControlsModel::markTake(core::TakeMark::Kind kind) {
  calls.push_back(kind == core::TakeMark::Kind::stop ? "markTake(stop)" : "markTake(new)");
}

void ScriptedControlsModel::toggleListening() {
  calls.push_back("toggleListening");
  // Switches between no device and one fixed uid.
  if (headphoneDeviceUIDValue.get()) {
    headphoneDeviceUIDValue.set(std::nullopt);
  } else {
    headphoneDeviceUIDValue.set("headphones");
  }
}

void ScriptedControlsModel::setHeadphoneLevel(float v) {
  calls.push_back("setHeadphoneLevel");
  headphoneLevelValue.set(v);
}

std::string ScriptedControlsModel::stripName(int strip) const {
  // Trims a copy, so the stored label keeps its blanks. A label of only spaces on strip 2 ends up
  // empty and gives "Mic 3".
  std::string label = stripsValue.get().at(static_cast<std::size_t>(strip)).label;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!label.empty() && blank(label.front())) label.erase(label.begin());
  while (!label.empty() && blank(label.back())) label.pop_back();
  return label.empty() ? "Mic " + std::to_string(strip + 1) : label;
}

core::Speaker ScriptedControlsModel::stripSpeakerLook(int strip) const {
  auto session = sessionValue.get();
  // A speaker the session already has for this strip wins, so a rename there shows here. Without
  // one, or when the session does not use mics, a look is put together from the strip's own label
  // and colour.
  if (session && session->usesMics().get()) {
    if (auto id = session->existingSpeakerForStrip(strip)) {
      for (const auto& s : session->speakers().get()) {
        if (s.id == *id) return s;
      }
    }
  }
  const auto& s = stripsValue.get().at(static_cast<std::size_t>(strip));
  core::Speaker look;
  auto& id = lookIDs_[strip];
  // The first lookup creates an empty id, which is replaced once by a random one. Later calls
  // return the same id, so the strip keeps one identity.
  if (id == base::Uuid()) id = base::Uuid::random();
  look.id = id;
  look.number = strip + 1;
  look.name = s.label;
  look.colorIndex = s.colorIndex;
  return look;
}

std::optional<StripVideo> ScriptedControlsModel::stripVideo(int strip) const {
  // Once stopped, only pictures the test put in stripVideos count. In other phases a strip needs
  // both active video and a region of its own.
  if (phaseValue.get().kind == PhaseKind::stopped) {
    if (auto it = stripVideos.find(strip); it != stripVideos.end()) return it->second;
    return std::nullopt;
  }
  const auto& s = stripsValue.get().at(static_cast<std::size_t>(strip));
  if (!videoActiveValue.get() || !s.videoRegion) return std::nullopt;
  // Points at the model's own live picture, so the result must not outlive the model. The live
  // picture has no lag.
  return StripVideo{&live, *s.videoRegion, 0};
}

std::optional<std::filesystem::path> ScriptedControlsModel::photo(int strip) const {
  const auto& name = stripsValue.get().at(static_cast<std::size_t>(strip)).photo;
  if (!name) return std::nullopt;
  return photos_ / *name;
}

void ScriptedControlsModel::editStrip(int strip, const std::function<void(core::ChannelStrip&)>& change) {
  // Changes a copy and sets the whole list, which is what reaches the subscribers. An index out of
  // range throws in at() before anything is published.
  auto strips = stripsValue.get();
  change(strips.at(static_cast<std::size_t>(strip)));
  stripsValue.set(std::move(strips));
}

void ScriptedControlsModel::setPanelCrop(double crop, int strip) {
  calls.push_back("setPanelCrop");
  // A drag may ask for more than the picture has: -0.3 is stored as 0 and 1.2 as 1.
  editStrip(strip, [&](core::ChannelStrip& s) { s.panelCrop = std::clamp(crop, 0.0, 1.0); });
}

void ScriptedControlsModel::setPhoto(const std::filesystem::path& from, int strip) {
  calls.push_back("setPhoto(" + from.filename().string() + "," + std::to_string(strip) + ")");
  QImage image(QString::fromStdString(from.string()));
  if (image.isNull()) {
    errorMessageValue.set("Couldn't use that picture: It isn't an image file Corvel can read.");
    return;
  }
  // Only larger pictures are scaled, with the longer side brought to 640: 1280x960 becomes
  // 640x480, and a small one keeps its size.
  if (std::max(image.width(), image.height()) > 640) {
    image = image.scaled(640, 640, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  std::filesystem::create_directories(photos_);
  // A fresh name for each picture also changes the path, by which StripView::refresh() notices a
  // new photo.
  const std::string name = base::Uuid::random().string() + ".jpg";
  if (!image.save(QString::fromStdString((photos_ / name).string()), "JPEG", 85)) {
    errorMessageValue.set("Couldn't use that picture: it couldn't be written.");
    return;
  }
  // The old file goes only after the new one is written, so a failure above leaves the strip with
  // its photo. This must come before the edit below, while photo() still gives the old name.
  if (auto old = photo(strip)) std::filesystem::remove(*old);
  editStrip(strip, [&](core::ChannelStrip& s) { s.photo = name; });
}

void ScriptedControlsModel::removePhoto(int strip) {
  calls.push_back("removePhoto(" + std::to_string(strip) + ")");
  if (auto old = photo(strip)) std::filesystem::remove(*old);
  editStrip(strip, [](core::ChannelStrip& s) { s.photo.reset(); });
}

void ScriptedControlsModel::setLabel(const std::string& label, int strip) {
  calls.push_back("setLabel(" + label + "," + std::to_string(strip) + ")");
  editStrip(strip, [&](core::ChannelStrip& s) { s.label = label; });
}

void ScriptedControlsModel::setChannel(std::optional<int> channel, int strip) {
  calls.push_back("setChannel(" + (channel ? std::to_string(*channel) : std::string("none")) + "," +
                  std::to_string(strip) + ")");
  const PhaseKind k = phaseValue.get().kind;
  // The channel is fixed while a recording runs or is interrupted; the attempt is written down all
  // the same.
  if (k == PhaseKind::recording || k == PhaseKind::interrupted) return;
  editStrip(strip, [&](core::ChannelStrip& s) { s.channel = channel; });
}

void ScriptedControlsModel::setMuted(bool muted, int strip) {
  calls.push_back(std::string("setMuted(") + (muted ? "true" : "false") + "," + std::to_string(strip) + ")");
  editStrip(strip, [&](core::ChannelStrip& s) { s.isMuted = muted; });
}

void ScriptedControlsModel::setColor(int colorIndex, int strip) {
  calls.push_back("setColor(" + std::to_string(colorIndex) + "," + std::to_string(strip) + ")");
  editStrip(strip, [&](core::ChannelStrip& s) { s.colorIndex = colorIndex; });
}

void ScriptedControlsModel::setVideoRegion(std::optional<core::VideoRegion> region, int strip) {
  calls.push_back("setVideoRegion");
  const PhaseKind k = phaseValue.get().kind;
  if (k == PhaseKind::recording || k == PhaseKind::interrupted) return;
  // A test can turn clamping off to have the region stored exactly as the view sent it.
  if (region && clampRegions) region = region->clamped();
  editStrip(strip, [&](core::ChannelStrip& s) { s.videoRegion = region; });
}

void ScriptedControlsModel::rename(const base::Uuid& speaker, const std::string& name) {
  calls.push_back("rename(" + name + ")");
  if (auto session = sessionValue.get()) session->rename(speaker, name);
}

void joinStandIns(ScriptedControlsModel& controls, ScriptedShellModel& shell) {
  ScriptedControlsModel* c = &controls;
  ScriptedShellModel* s = &shell;
  // Copies four values from the controls to the shell, whichever of them changed. The callbacks
  // keep plain pointers to both models, so neither may be gone while the other still publishes.
  const auto push = [c, s] {
    s->sessionValue.set(c->sessionValue.get());
    s->phaseValue.set(c->phaseValue.get().kind);
    s->clockValue.set(c->clockValue.get());
    s->showArrangeCamerasValue.set(c->showArrangeCamerasValue.get());
  };
  c->links.push_back(c->sessionValue.subscribe(push));
  c->links.push_back(c->phaseValue.subscribe(push));
  c->links.push_back(c->clockValue.subscribe(push));
  c->links.push_back(c->showArrangeCamerasValue.subscribe(push));
  // The one value that also flows back, so opening or closing the camera arrangement in the shell
  // reaches the controls.
  c->links.push_back(s->showArrangeCamerasValue.subscribe([c, s] { c->setShowArrangeCameras(s->showArrangeCamerasValue.get()); }));
  // Brings the shell in line at once, without waiting for a first change.
  push();
}

std::unique_ptr<ScriptedControlsModel> controlsStandIn(PhaseKind phase) {
  auto model = std::make_unique<ScriptedControlsModel>(Role::host);
  auto session = model->sessionValue.get();
  session->setUsesMics(true);
  const char* names[] = {"Dana", "Ruth", "Omar"};
  std::vector<core::ChannelStrip> strips = core::ChannelStrip::empty();
  for (int i = 0; i < 3; ++i) {
    strips[static_cast<std::size_t>(i)].label = names[i];
    strips[static_cast<std::size_t>(i)].channel = i;
    const auto id = session->speakerForStrip(i, names[i], std::nullopt);
    // Gives each speaker a stretch of 7.9 in steps of 8: Dana from 0, Ruth from 8 to 15.9, Omar
    // from 16.
    session->assignSpeaker(id, i * 8.0, i * 8.0 + 7.9);
    speak(*session, 12 - 3 * i, i * 8.0);
  }
  // Dana and Omar get a camera region and Ruth none, so strips with and without a picture stand
  // side by side while video is live. Omar is also muted, which dims his tag and greys his bar.
  strips[0].videoRegion = core::MultiviewLayout::atemBoxes()[0];
  strips[2].videoRegion = core::MultiviewLayout::atemBoxes()[2];
  strips[2].isMuted = true;
  model->stripsValue.set(strips);
  model->deviceChannelCountValue.set(4);
  model->devicesValue.set({{1, "usb-mixer", "Studio Mixer (8 in)"}});
  model->selectedDeviceIDValue.set(1);
  model->videoActiveValue.set(true);
  model->live.set(StillFrames::multiview(1280, 720));
  core::LineUp lineUp;
  // Only strip 0 has a measured delay, so only Dana's strip can carry the line-up badge.
  lineUp.cameraDelays = {{0, 0.12}};
  model->lineUpValue.set(lineUp);
  model->lineUpStatusAnswer = "Lined up 14:02";
  // Preparing and failed need a text of their own, so they are built separately; other phases come
  // from their kind alone.
  model->phaseValue.set(phase == PhaseKind::preparing ? Phase::preparing("Loading speaker model…", 0.5)
                        : phase == PhaseKind::failed  ? Phase::failed("The speaker model couldn't be loaded.")
                                                      : Phase::of(phase));
  model->canLineUpAnswer = phase == PhaseKind::ready || phase == PhaseKind::stopped;
  model->audioURLAnswer = std::filesystem::path("/shoots/Ep 12/2026-12-12 1402/audio.m4a");
  model->clockValue.set(phase == PhaseKind::recording ? 38 * 60 + 14 : 0);
  // Ruth's strip is the active one, which frames it as speaking if the phase is recording.
  model->activeStripValue.set(1);
  model->headphoneDeviceUIDValue.set("headphones");
  model->headphonesPlayingValue.set(true);
  model->levelSource = [] { return 0.55f; };
  // Repeats every three strips and touches each colour band of the bar: 0.3 is sage, 0.72 gold and
  // 0.9 red, though strip 2 shows grey because it is muted.
  model->stripLevelSource = [](int strip) { return std::array<float, 3>{0.3f, 0.72f, 0.9f}[static_cast<std::size_t>(strip % 3)]; };
  return model;
}

}  // namespace corvel::ui::testing
