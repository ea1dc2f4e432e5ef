/*
 * Shows the buttons that fit the recording phase, next to a clock, a level meter and the line-up
 * control. A change of phase makes rebuild() replace the buttons and the actions behind the two
 * shortcuts. Changes of the busy state or of the reason why recording is unavailable only pass
 * through refreshEnabled(), and clock ticks only through refreshClock(). Clicks and keys lead to
 * the same small methods, which call the model, and the phase that results comes back through the
 * subscription.
 */
#include "src/app/ui/controls/record_control.h"

#include <exception>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

#include "src/app/ui/controls/capsule.h"
#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/level_meter.h"
#include "src/app/ui/controls/line_up_control.h"
#include "src/app/ui/controls/pill_button.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/shortcut_keys.h"
#include "src/core/export/time_format.h"

namespace corvel::ui {

RecordControl::RecordControl(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Record control");
  setFixedHeight(38);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 14, 0);
  row->setSpacing(12);
  auto* inner = new QHBoxLayout;
  inner->setSpacing(6);
  lineUp_ = new LineUpControl(model_, this);
  inner->addWidget(lineUp_);
  buttonRow_ = new QHBoxLayout;
  buttonRow_->setSpacing(6);
  inner->addLayout(buttonRow_);
  row->addLayout(inner);
  clock_ = new QLabel;
  clock_->setAccessibleName("Recording clock");
  row->addWidget(clock_);
  meter_ = new LiveLevelMeter(model_, true, this);
  meter_->setFixedSize(60, 5);
  row->addWidget(meter_);

  // The keys exist with the control and act only through the button shown.
  recordKey_ = new QShortcut(Keys::record, this);
  // With the window context the key works wherever the focus is in the window, not only inside
  // this control.
  recordKey_->setContext(Qt::WindowShortcut);
  QObject::connect(recordKey_, &QShortcut::activated, this, [this] {
    if (recordAction_ && !busy() && !model_.recordUnavailable().get()) recordAction_();
  });
  stopKey_ = new QShortcut(Keys::stopRecording, this);
  stopKey_->setContext(Qt::WindowShortcut);
  QObject::connect(stopKey_, &QShortcut::activated, this, [this] {
    if (stopAction_ && !busy()) stopAction_();
  });

  subs_.push_back(model_.phase().subscribe([this] { rebuild(); }));
  subs_.push_back(model_.clock().subscribe([this] { refreshClock(); }));
  subs_.push_back(model_.isBusyStartingOrStopping().subscribe([this] { refreshEnabled(); }));
  subs_.push_back(model_.recordUnavailable().subscribe([this] { refreshEnabled(); }));
  // The clock's colour is written into a style sheet as fixed text, so it has to be set again when
  // the appearance changes.
  subs_.push_back(Theme::appearance().subscribe([this] { refreshClock(); }));
  // Comes last because rebuild() uses the clock, the meter, the line-up control and both
  // shortcuts.
  rebuild();
}

bool RecordControl::busy() const { return model_.isBusyStartingOrStopping().get(); }

bool RecordControl::recordingLook() const { return model_.phase().get().kind == PhaseKind::recording; }

void RecordControl::rebuild() {
  for (PillButton* b : buttons_) {
    buttonRow_->removeWidget(b);
    // The phase can change while a button's own click is still being handled, as when Stop is
    // pressed, so the old button goes to retire() and is not deleted on the spot.
    retire(b);
  }
  buttons_.clear();
  // Cleared with the actions, because not every phase sets them again, and a leftover pointer
  // would lead refreshEnabled() to a button that is gone.
  recordButton_ = nullptr;
  recordHelp_.clear();
  recordAction_ = nullptr;
  stopAction_ = nullptr;

  const QColor white(Qt::white);
  const auto add = [this](PillButton* button, std::function<void()> action, const QString& help) {
    if (!help.isEmpty()) button->setToolTip(help);
    QObject::connect(button, &PillButton::clicked, this, [this, action] {
      // Checked at the moment of the click, so a start or stop already under way is not asked for
      // twice.
      if (!busy()) action();
    });
    buttonRow_->addWidget(button);
    buttons_.push_back(button);
  };
  switch (model_.phase().get().kind) {
    case PhaseKind::failed: {
      auto* b = new PillButton("Record", "circle.fill", ThemeColor::red, white);
      b->setEnabled(false);
      // The action can stay empty, since refreshEnabled() keeps every button off in the failed
      // phase.
      add(b, [] {}, QString());
      break;
    }
    // A recording needs an input, not the speech models: while they are
    // still on their way it records without the features they bring.
    case PhaseKind::preparing:
    case PhaseKind::ready:
      recordHelp_ = Keys::withKeys("Start recording", Keys::record);
      recordButton_ = new PillButton("Record", "circle.fill", ThemeColor::red, white);
      add(recordButton_, [this] { record(); }, recordHelp_);
      recordAction_ = [this] { record(); };
      break;
    case PhaseKind::recording:
      add(new PillButton("Stop", "stop.fill", white, QColor(Qt::black)), [this] { stop(); },
          Keys::withKeys("Stop recording", Keys::stopRecording));
      stopAction_ = [this] { stop(); };
      break;
    case PhaseKind::interrupted:
      // Neither action is stored in this phase, so both shortcuts are off and the buttons carry no
      // key in a tool tip.
      add(new PillButton("Resume", "circle.fill", ThemeColor::red, white), [this] { resume(); }, QString());
      add(new PillButton("Stop", "stop.fill", ThemeColor::deepSage, white), [this] { stop(); }, QString());
      break;
    case PhaseKind::stopped:
      recordHelp_ = Keys::withKeys("Start a new session and record", Keys::record);
      recordButton_ = new PillButton("Record", "circle.fill", ThemeColor::red, white);
      add(recordButton_, [this] { newSessionAndRecord(); }, recordHelp_);
      recordAction_ = [this] { newSessionAndRecord(); };
      break;
  }
  setShown(meter_, recordingLook());
  // New buttons start out enabled, so the busy and unavailable states have to be applied after
  // they are added.
  refreshEnabled();
  refreshClock();
  update();
}

void RecordControl::refreshEnabled() {
  const bool held = busy();
  const bool failed = model_.phase().get().kind == PhaseKind::failed;
  // Sets the common state first, and the unavailable case below then turns Record off. In the
  // reverse order this loop would switch it on again.
  for (PillButton* b : buttons_) b->setEnabled(!held && !failed);
  // Nothing to record from: Record is off, and says why under the pointer.
  const auto& unavailable = model_.recordUnavailable().get();
  if (recordButton_ != nullptr) {
    if (unavailable) recordButton_->setEnabled(false);
    // Once an input is available again, the saved help text replaces the reason.
    recordButton_->setToolTip(unavailable ? QString::fromStdString(*unavailable) : recordHelp_);
  }
  recordKey_->setEnabled(recordAction_ != nullptr && !held && !unavailable);
  // A missing input does not matter here: a running recording can still be stopped by key.
  stopKey_->setEnabled(stopAction_ != nullptr && !held);
}

QString RecordControl::clockText() const {
  const double clock = model_.clock().get();
  std::string text = core::formatElapsed(clock);
  // From one hour on the running clock gets a plus sign: 3599 seconds has none, 3600 has one. Once
  // recording ends, the same time is shown without it.
  if (recordingLook() && clock >= 3600) text = "+" + text;
  return QString::fromStdString(text);
}

void RecordControl::refreshClock() {
  const bool live = recordingLook();
  clock_->setText(clockText());
  clock_->setFont(Theme::mono(15, live ? QFont::DemiBold : QFont::Medium));
  const QColor ink = live ? QColor(Qt::white) : Theme::color(ThemeColor::inkSoft);
  clock_->setStyleSheet(QString("color: %1;").arg(ink.name()));
  lineUp_->setOnRed(live);
}

void RecordControl::burst() {
  if (onBurst) onBurst();
}

void RecordControl::record() {
  burst();
  model_.startRecording();
}

void RecordControl::stop() {
  burst();
  model_.stopRecording();
}

void RecordControl::newSessionAndRecord() {
  model_.newSession();
  // newSession() may leave the model in a phase other than ready. In that case nothing starts and
  // no burst is shown.
  if (model_.phase().get().kind != PhaseKind::ready) return;
  burst();
  model_.startRecording();
}

void RecordControl::resume() {
  // The model picks the input and says why when it cannot resume.
  if (model_.phase().get().kind == PhaseKind::interrupted) model_.resumeRecording();
}

// The width comes from the layout and so follows the buttons shown, while the height stays at the
// fixed 38.
QSize RecordControl::sizeHint() const { return {QWidget::sizeHint().width(), 38}; }

void RecordControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.setPen(Qt::NoPen);
  p.setBrush(Theme::color(recordingLook() ? ThemeColor::red : ThemeColor::page));
  p.drawPath(capsule(r));
  // The outline is a second pass, inset by half its width so that it is not clipped at the
  // widget's edge. The red capsule goes without it.
  if (!recordingLook()) {
    p.setPen(QPen(Theme::color(ThemeColor::deepSage, 0.25), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)));
  }
}

}  // namespace corvel::ui
