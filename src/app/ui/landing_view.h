// The landing screen: shown while no mode is chosen, it asks "How is this
// computer joining the shoot?" with two cards, Rora (record here) and View (follow
// a recording machine), chosen by click or by the keys c and v, and a check
// box that remembers the choice. Choosing saves or forgets the mode and opens
// it through the launcher.
#pragma once

#include <QWidget>

#include "src/core/link/launch_mode.h"

class QCheckBox;

namespace corvel::base {
class SettingsStore;
}

namespace corvel::ui {

class Launcher;

inline constexpr const char* landingQuestion = "How is this computer joining the shoot?";
inline constexpr const char* rememberChoiceText = "Remember my choice on this computer";
inline constexpr const char* roraDetail = "Record the show on this computer: mics, cameras and the live transcript.";
inline constexpr const char* viewDetail =
    "Watch a recording computer on this network: live picture, transcript and notes.";

class LandingView final : public QWidget {
 public:
  LandingView(Launcher& launcher, base::SettingsStore& settings, QWidget* parent = nullptr);

  // What a card does: store or forget the mode, then open it.
  void choose(core::AppMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Launcher& launcher_;
  base::SettingsStore& settings_;
  QCheckBox* remember_ = nullptr;
};

}  // namespace corvel::ui
