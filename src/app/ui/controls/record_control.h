// The capsule at the very end of the recording machine's toolbar: the camera
// line-up item, the record button, the recording clock and, while recording,
// a small live level meter on the red ground. The button follows the phase:
// Record (also while the speech models are still being prepared, disabled
// when they failed), Stop while recording, Resume and Stop while
// interrupted, and Record again once stopped, which starts a new session and
// records at once. Without an input to record from, Record is off and its
// help says why. Ctrl+Shift+R and Ctrl+. belong to the buttons and work
// only while such a button is shown and enabled.
//
// Start and stop run in the model's own task; the control returns at once
// and, while the model reports a start or stop under way, holds every button
// and key still, so a double click or a key held down never starts two
// recordings (or a start during a stop).
//
// Main thread only.
#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "src/base/observable.h"

class QLabel;
class QHBoxLayout;
class QShortcut;

namespace corvel::ui {

class ControlsViewModel;
class LineUpControl;
class LiveLevelMeter;
class PillButton;

class RecordControl final : public QWidget {
 public:
  explicit RecordControl(ControlsViewModel& model, QWidget* parent = nullptr);

  // Fired right before a recording starts or stops from this control (the
  // popcorn burst over the window).
  std::function<void()> onBurst;

  // The buttons shown now, left to right.
  std::vector<PillButton*> buttons() const { return buttons_; }
  QString clockText() const;
  bool recordingLook() const;
  LiveLevelMeter* meter() const { return meter_; }
  LineUpControl* lineUp() const { return lineUp_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  void refreshClock();
  void refreshEnabled();
  bool busy() const;
  void record();
  void stop();
  void newSessionAndRecord();
  void resume();
  void burst();

  ControlsViewModel& model_;
  LineUpControl* lineUp_ = nullptr;
  QHBoxLayout* buttonRow_ = nullptr;
  std::vector<PillButton*> buttons_;
  PillButton* recordButton_ = nullptr;  // the Record button, while one is shown
  QString recordHelp_;
  QLabel* clock_ = nullptr;
  LiveLevelMeter* meter_ = nullptr;
  QShortcut* recordKey_ = nullptr;
  QShortcut* stopKey_ = nullptr;
  std::function<void()> recordAction_;
  std::function<void()> stopAction_;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
