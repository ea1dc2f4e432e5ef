/*
 * Turns the stored settings, the program name and incoming links into at most one model per
 * process. The constructor may open a mode straight away; otherwise model_ stays null until open()
 * is called by the landing screen or by a link. Anything that needs the other mode goes through
 * the settings and a relaunch, since open() does nothing once a model exists.
 */
#include "src/app/ui/launcher.h"

#include "src/base/settings_store.h"
#include "src/core/link/room_link.h"

namespace corvel::ui {

Launcher::Launcher(base::SettingsStore& settings, Hooks hooks, std::string program, bool optionHeld)
    : settings_(settings), hooks_(std::move(hooks)), program_(std::move(program)) {
  std::optional<core::AppMode> remembered;
  if (auto text = settings_.getString(core::launchModeKey)) {
    remembered = core::fromRawValue<core::AppMode>(*text);
  }
  const bool pendingJoin = settings_.getString(core::pendingJoinLinkKey).has_value();
  if (auto mode = core::LaunchChoice::decide(forcedViewer(), remembered, optionHeld, pendingJoin)) {
    // Runs the makeModel hook inside this constructor, so the hook can't count on its owner
    // already holding the launcher.
    open(*mode);
  }
}

Launcher::~Launcher() = default;

bool Launcher::forcedViewer() const {
  return program_ == viewerOnlyProgram || settings_.getBool(forcedViewerKey).value_or(false);
}

bool Launcher::isRecording() const {
  ShellModel* model = model_.get();
  return model != nullptr && isBusy(model->phase().get());
}

void Launcher::open(core::AppMode mode) {
  if (model_.get() != nullptr) return;
  owned_ = hooks_.makeModel(mode == core::AppMode::view ? Role::viewer : Role::host);
  // Published only after owned_ holds the model, so observers are handed a live pointer.
  model_.set(owned_.get());
}

void Launcher::openLink(const std::string& url) {
  const auto access = core::RoomLink::parse(url);
  if (!access) return;
  ShellModel* model = model_.get();
  std::optional<core::AppMode> mode;
  if (model != nullptr) mode = model->role() == Role::viewer ? core::AppMode::view : core::AppMode::cast;
  switch (core::LinkRouting::route(mode, isRecording())) {
    case core::LinkRoute::openViewer:
      // Stored before open(), so the link is already in the settings when makeModel runs.
      settings_.set(core::pendingJoinLinkKey, url);
      settings_.remove(core::launchModeKey);
      open(core::AppMode::view);
      break;
    case core::LinkRoute::joinNow:
      model->joinByLink(access->room, access->passcode);
      break;
    case core::LinkRoute::waitForStop:
      if (hooks_.showNote) hooks_.showNote(waitForStopNote);
      break;
    case core::LinkRoute::offerSwitchToViewer:
      offeredLink_.set(url);
      break;
  }
}

void Launcher::switchToViewer(const std::string& link) {
  // Withdrawn first, so the offer goes away even when a recording refuses the switch.
  offeredLink_.set(std::nullopt);
  if (isRecording()) {
    if (hooks_.showNote) hooks_.showNote(waitForStopNote);
    return;
  }
  settings_.set(core::pendingJoinLinkKey, link);
  switchMode();
}

void Launcher::switchMode() {
  settings_.remove(core::launchModeKey);
  if (hooks_.relaunch) hooks_.relaunch();
}

}  // namespace corvel::ui
