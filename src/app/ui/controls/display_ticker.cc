#include "src/app/ui/controls/display_ticker.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace corvel::ui {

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
  return static_cast<int>(std::lround(1000.0 / hz));
}

bool DisplayTicker::isRunning() const { return timer_->isActive(); }

base::Subscription DisplayTicker::subscribe(std::function<void()> beat) {
  auto subscription = listeners_.subscribe(std::move(beat));
  startIfNeeded();
  return subscription;
}

void DisplayTicker::startIfNeeded() {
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
