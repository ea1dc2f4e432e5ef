/*
 * Drives callbacks from a single QTimer running at about the screen's refresh rate.
 * beatWhileShown() ties a callback to a widget's show and hide events through an event filter. A
 * new subscription starts the timer if it is idle, and the first beat that finds no listener stops
 * it, so cancelling needs no call back into the ticker.
 */
#include "src/app/ui/controls/display_ticker.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace corvel::ui {

namespace {

class BeatWhileShown final : public QObject {
 public:
  BeatWhileShown(QWidget* widget, std::function<void()> beat) : QObject(widget), beat_(std::move(beat)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      beat_();
      subscription_ = DisplayTicker::shared().subscribe(beat_);
    } else if (event->type() == QEvent::Hide) {
      subscription_.cancel();
    }
    // False passes the event on, so the widget still handles its own showing and hiding.
    return false;
  }

 private:
  std::function<void()> beat_;
  base::Subscription subscription_;
};

}  // namespace

void beatWhileShown(QWidget* widget, std::function<void()> beat) { new BeatWhileShown(widget, std::move(beat)); }

DisplayTicker& DisplayTicker::shared() {
  static DisplayTicker* ticker = new DisplayTicker;  // lives as long as the application's event loop
  return *ticker;
}

DisplayTicker::DisplayTicker() : timer_(new QTimer) {
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, [this] { beat(); });
}

int DisplayTicker::interval() const {
  double hz = 60;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const double rate = screen->refreshRate();
    if (std::isfinite(rate) && rate >= 20 && rate <= 240) hz = rate;
  }
  // QTimer takes whole milliseconds: 60 Hz gives 16.67, rounded to 17, and 144 Hz gives 6.94,
  // rounded to 7.
  return static_cast<int>(std::lround(1000.0 / hz));
}

bool DisplayTicker::isRunning() const { return timer_->isActive(); }

base::Subscription DisplayTicker::subscribe(std::function<void()> beat) {
  auto subscription = listeners_.subscribe(std::move(beat));
  startIfNeeded();
  return subscription;
}

void DisplayTicker::startIfNeeded() {
  // The interval is read only at a start, so a changed refresh rate counts from the next start on.
  if (!timer_->isActive()) timer_->start(interval());
}

void DisplayTicker::beat() {
  if (listeners_.count() == 0) {
    timer_->stop();
    return;
  }
  listeners_.notify();
}

}  // namespace corvel::ui
