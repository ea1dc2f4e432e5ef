/*
 * Fills and refreshes the copies of model and room state that the views watch, and passes on the
 * commands that need a check or a conversion first. The constructor builds the model, then the
 * room on top of it, then copies most of the state once and subscribes so that later changes are
 * copied again. Commands go the other way, and their effect comes back through those subscriptions
 * or through a mirror call made by hand. The model has to exist first, since the room and the
 * mirrors depend on it.
 */
#include "src/app/app_shell_model.h"

#include "src/app/flows/cook_sync_flow.h"
#include "src/app/flows/line_up_flow.h"
#include "src/base/settings_store.h"
#include "src/capture/audio_input.h"

namespace corvel::app {

// The views' connection states are the link client's, one for one.
static_assert(static_cast<int>(ui::ViewerState::connected) ==
              static_cast<int>(capture::LinkClientState::Kind::connected));
static_assert(static_cast<int>(ui::ViewerState::disconnected) ==
              static_cast<int>(capture::LinkClientState::Kind::disconnected));

AppShellModel::AppShellModel(ui::Role role, AppModel::Options options, LaunchAfter launchAfter,
                             ClientRoom::Options room)
    : role_(role), launchAfter_(std::move(launchAfter)) {
  // Overwrites whatever role the caller left in the options, so shell and model agree; a role
  // other than viewer runs as host. It has to happen before the options are moved away.
  options.role = role == ui::Role::viewer ? AppModel::Role::viewer : AppModel::Role::host;
  model_ = std::make_unique<AppModel>(std::move(options));
  settings_ = &model_->settings();
  room_ = std::make_unique<ClientRoom>(*model_, std::move(room));
  subscriptions_.push_back(room_->clientViewer().showsSetup.subscribe(
      [this] { viewerShowsSetup_.set(room_->clientViewer().showsSetup.get()); }));
  // The title and the viewer's connection follow the room.
  auto& viewer = room_->clientViewer();
  const auto mirrorRoom = [this] {
    windowTitle_.set(room_->windowTitle());
    // The cast goes by number, which is why the asserts above tie the connected and disconnected
    // values of the two enums together.
    viewerState_.set(static_cast<ui::ViewerState>(room_->clientViewer().state.get().kind));
  };
  // Run once by hand so the mirrors hold current values from the start, without waiting for a
  // change.
  mirrorRoom();
  subscriptions_.push_back(viewer.state.subscribe(mirrorRoom));
  subscriptions_.push_back(viewer.name.subscribe(mirrorRoom));
  subscriptions_.push_back(viewer.overInternet.subscribe(mirrorRoom));
  subscriptions_.push_back(model_->shootFolder().subscribe(mirrorRoom));
  mirrorPhase();
  subscriptions_.push_back(model_->phase().subscribe([this] { mirrorPhase(); }));
  const auto mirrorDevices = [this] {
    std::vector<ui::VideoDeviceChoice> choices;
    for (const auto& entry : model_->videoDevices().get()) choices.push_back({entry.id, entry.name});
    videoDevices_.set(std::move(choices));
  };
  mirrorDevices();
  subscriptions_.push_back(model_->videoDevices().subscribe(mirrorDevices));
  const auto mirrorToken = [this] { searchFocusToken_.set(static_cast<int>(model_->searchFocusToken().get())); };
  mirrorToken();
  subscriptions_.push_back(model_->searchFocusToken().subscribe(mirrorToken));
  // The trim shown is the opened session's or the current camera's.
  mirrorVideoTrim();
  subscriptions_.push_back(model_->session().subscribe([this] { mirrorVideoTrim(); }));
  subscriptions_.push_back(model_->selectedVideoDeviceID().subscribe([this] { mirrorVideoTrim(); }));
  const auto mirrorRemembered = [this] {
    std::vector<ui::RememberedViewer> list;
    // The id travels as text, and forgetViewer parses it back.
    for (const auto& v : room_->rememberedViewers().get()) list.push_back({v.id.string(), v.name, v.computer, v.lastSeen});
    rememberedViewers_.set(std::move(list));
  };
  mirrorRemembered();
  mirrorDarkMode();
  subscriptions_.push_back(model_->darkMode().subscribe([this] { mirrorDarkMode(); }));
  subscriptions_.push_back(room_->rememberedViewers().subscribe(mirrorRemembered));
}

// The flag goes down first, so a launch still held by launchAfter_ does nothing. The subscriptions
// are dropped while the mirrors they write to still exist.
AppShellModel::~AppShellModel() {
  *alive_ = false;
  subscriptions_.clear();
}

void AppShellModel::launch() {
  if (!launchAfter_) {
    model_->launch();
    return;
  }
  // The callback may outlive this object, so it holds the flag weakly and touches the model only
  // while the flag exists and is true. The raw model pointer is valid for just that long.
  launchAfter_([alive = std::weak_ptr<bool>(alive_), model = model_.get()] {
    if (auto a = alive.lock(); a && *a) model->launch();
  });
}

ui::PhaseKind AppShellModel::kindOf(const AppModel::Phase& phase) {
  switch (phase.kind) {
    case AppModel::Phase::Kind::preparing: return ui::PhaseKind::preparing;
    case AppModel::Phase::Kind::failed: return ui::PhaseKind::failed;
    case AppModel::Phase::Kind::ready: return ui::PhaseKind::ready;
    case AppModel::Phase::Kind::recording: return ui::PhaseKind::recording;
    case AppModel::Phase::Kind::interrupted: return ui::PhaseKind::interrupted;
    case AppModel::Phase::Kind::stopped: return ui::PhaseKind::stopped;
  }
  // Reached only for a value outside the enumerators. With no default case, a compiler can still
  // warn when a kind is added.
  return ui::PhaseKind::preparing;
}

void AppShellModel::mirrorPhase() { phase_.set(kindOf(model_->phase().get())); }

// A refused choice is dropped, not kept for after the recording.
void AppShellModel::setSelectedDeviceID(std::optional<std::uint32_t> id) {
  // The input picker is held back while a recording runs.
  if (ui::isBusy(phase_.get())) return;
  model_->setSelectedDeviceID(id);
}

void AppShellModel::setLineUpReport(std::optional<std::string> text) {
  if (!text) model_->lineUpFlow().dismissReport();
}

void AppShellModel::setCookSyncReport(std::optional<std::string> text) {
  if (!text) model_->cookSync().dismissReport();
}

void AppShellModel::setSelectedVideoDeviceID(std::optional<std::string> id) {
  model_->setSelectedVideoDeviceID(std::move(id));
}

void AppShellModel::exportXML(ui::Editor editor) {
  model_->exportXML(editor == ui::Editor::premiere ? Editor::premiere : Editor::resolve);
}

void AppShellModel::setVideoTrim(double seconds) {
  model_->setVideoTrim(seconds);
  // The subscriptions refresh the trim on session and camera changes only, so a trim set here is
  // read back by hand.
  mirrorVideoTrim();
}

void AppShellModel::setDarkMode(bool value) {
  // The same value as the model's changes nothing there but stores a choice.
  model_->setDarkMode(value);
  // Needed when the pick equals the model's value: with the model at false, nothing stored and a
  // dark desktop, darkMode_ is true, and choosing false turns it false through this call.
  mirrorDarkMode();
}

void AppShellModel::followDesktopAppearance(bool dark) {
  desktopDark_ = dark;
  mirrorDarkMode();
}

void AppShellModel::mirrorDarkMode() {
  // What counts is whether a value is stored, not which one: a stored false still overrides a dark
  // desktop.
  const bool chosen = settings_->getBool("darkMode").has_value();
  darkMode_.set(chosen ? model_->darkMode().get() : desktopDark_);
}

void AppShellModel::forgetViewer(const std::string& id) {
  // Text that does not parse as a Uuid is ignored.
  if (const auto uuid = base::Uuid::parse(id)) room_->forgetViewer(*uuid);
}

bool AppShellModel::isBuiltInSpeaker(const capture::AudioDevice& device) const {
  return capture::AudioInput::isBuiltInSpeaker(device);
}

}  // namespace corvel::app
