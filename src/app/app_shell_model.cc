#include "src/app/app_shell_model.h"

#include "src/capture/audio_input.h"

namespace corvel::app {

AppShellModel::AppShellModel(ui::Role role, AppModel::Options options, LaunchAfter launchAfter)
    : role_(role), launchAfter_(std::move(launchAfter)) {
  options.role = role == ui::Role::viewer ? AppModel::Role::viewer : AppModel::Role::host;
  model_ = std::make_unique<AppModel>(std::move(options));
  room_ = std::make_unique<ClientRoom>(*model_, ClientRoom::Options{});
  subscriptions_.push_back(room_->clientViewer().showsSetup.subscribe(
      [this] { viewerShowsSetup_.set(room_->clientViewer().showsSetup.get()); }));
  mirrorPhase();
  subscriptions_.push_back(model_->phase().subscribe([this] { mirrorPhase(); }));
}

AppShellModel::~AppShellModel() {
  *alive_ = false;
  subscriptions_.clear();
}

void AppShellModel::launch() {
  if (!launchAfter_) {
    model_->launch();
    return;
  }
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
  return ui::PhaseKind::preparing;
}

void AppShellModel::mirrorPhase() { phase_.set(kindOf(model_->phase().get())); }

void AppShellModel::setSelectedDeviceID(std::optional<std::uint32_t> id) {
  // The input picker is held back while a recording runs.
  if (ui::isBusy(phase_.get())) return;
  model_->setSelectedDeviceID(id);
}

bool AppShellModel::isBuiltInSpeaker(const capture::AudioDevice& device) const {
  return capture::AudioInput::isBuiltInSpeaker(device);
}

}  // namespace corvel::app
