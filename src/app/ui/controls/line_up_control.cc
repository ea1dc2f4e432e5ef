/*
 * Makes all its buttons once and lets refresh() choose which are visible, from the model's line-up
 * state and strips. Changes of the subscribed values, the ticks of a one-second timer and a click
 * on the switch all lead there. The timer runs only in the listening form, whose text depends on
 * the current time. Colours are separate: setOnRed() sets them and leaves the form alone.
 */
#include "src/app/ui/controls/line_up_control.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>

#include "src/app/ui/controls/controls_view_model.h"
#include "src/app/ui/controls/mini_switch.h"
#include "src/app/ui/controls/visibility.h"
#include "src/app/ui/theme.h"

namespace corvel::ui {
namespace {

const char* kListeningHelp = "Cook on the phone where every camera can see it. Click to cancel.";
const char* kStatusHelp =
    "Line up the cameras: click, then cook on the Corvel-Sync phone where every camera can see it and the mics can hear "
    "it.";
const char* kOnHelp = "The live screen waits for the slowest camera. Click to show everything at once.";
const char* kOffHelp = "The live screen shows everything at once. Click to line it up with the cameras.";

}  // namespace

LineUpControl::LineUpControl(ControlsViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setAccessibleName("Line-up control");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  listening_ = new QPushButton;
  listening_->setToolTip(kListeningHelp);
  // With tab focus only, a mouse click works the button without taking the keyboard focus from
  // another widget.
  listening_->setFocusPolicy(Qt::TabFocus);
  QObject::connect(listening_, &QPushButton::clicked, this, [this] { model_.stopLineUp(); });
  status_ = new QPushButton;
  status_->setToolTip(kStatusHelp);
  status_->setFocusPolicy(Qt::TabFocus);
  QObject::connect(status_, &QPushButton::clicked, this, [this] { model_.lineUpCameras(); });
  toggle_ = new MiniSwitch("Line up the live screen");
  QObject::connect(toggle_, &MiniSwitch::clicked, this, [this](bool on) {
    model_.setLiveLineUp(on);
    // Reads the model again after the write, so the switch shows what the model holds even if the
    // write changed nothing there.
    refresh();
  });
  row->addWidget(listening_);
  row->addWidget(status_);
  row->addWidget(toggle_);
  second_ = new QTimer(this);
  second_->setInterval(1000);
  QObject::connect(second_, &QTimer::timeout, this, [this] { refresh(); });

  const auto again = [this] { refresh(); };
  subs_.push_back(model_.isLiningUp().subscribe(again));
  subs_.push_back(model_.strips().subscribe(again));
  subs_.push_back(model_.lineUp().subscribe(again));
  subs_.push_back(model_.liveLineUp().subscribe(again));
  // refresh() does not read phase() or videoActive() itself; a change of either makes it ask the
  // model again for the status text and whether a line-up can start.
  subs_.push_back(model_.phase().subscribe(again));
  subs_.push_back(model_.videoActive().subscribe(again));
  setOnRed(false);
  refresh();
}

void LineUpControl::setOnRed(bool onRed) {
  onRed_ = onRed;
  const QColor text = onRed ? QColor(Qt::white) : Theme::color(ThemeColor::deepSage);
  QColor faded = text;
  faded.setAlphaF(0.6f);
  // HexArgb keeps the alpha in the colour's name: white at 60 % becomes #99ffffff. The plain form
  // would drop it, and the disabled text would look like the enabled one.
  const QString style = QString(
                            "QPushButton { border: none; background: transparent; color: %1; font-weight: 600; "
                            "padding: 0 4px; } QPushButton:disabled { color: %2; } QPushButton:hover { "
                            "text-decoration: underline; }")
                            .arg(text.name(QColor::HexArgb), faded.name(QColor::HexArgb));
  listening_->setStyleSheet(style);
  status_->setStyleSheet(style);
}

void LineUpControl::refresh() {
  const auto& strips = model_.strips().get();
  const bool camera = std::any_of(strips.begin(), strips.end(), [](const auto& s) { return s.videoRegion.has_value(); });
  // A running line-up comes first, so the button that stops it stays visible even if no strip has
  // a video region any more.
  form_ = model_.isLiningUp().get() ? Form::listening : camera ? Form::status : Form::nothing;

  listening_->setVisible(form_ == Form::listening);
  if (form_ == Form::listening) {
    const QString text = QString("Listening for the cook… ") +
                         QString::fromStdString(model_.lineUpElapsed(base::Date::now())) + " · Stop";
    listening_->setText(text);
    listening_->setAccessibleName(text);
    // The timeline starts with the form and counts from there on.
    if (!second_->isActive()) second_->start();
  } else {
    second_->stop();
  }

  status_->setVisible(form_ == Form::status);
  const bool hasLineUp = model_.lineUp().get().has_value();
  // The switch needs both: an earlier line-up does not show it while a new one is listening or
  // when no strip has a video region.
  toggle_->setVisible(form_ == Form::status && hasLineUp);
  if (form_ == Form::status) {
    const QString status = QString::fromStdString(model_.lineUpStatus());
    status_->setText(status);
    status_->setAccessibleName(status);
    status_->setEnabled(model_.canLineUp());
    const bool on = model_.liveLineUp().get();
    toggle_->setChecked(on);
    toggle_->setToolTip(on ? kOnHelp : kOffHelp);
  }
  setShown(this, form_ != Form::nothing);
}

}  // namespace corvel::ui
