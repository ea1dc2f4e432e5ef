// The display's beat for views that show fast-changing model values (the
// level meters, the live camera pictures): one timer at the screen's refresh
// rate, shared by every such view, running only while one listens. A view
// reads the model's current value on each beat and repaints only when what it
// draws changed, so a silent input costs a comparison per meter per frame and
// nothing reaches the main thread per audio buffer.
//
// Main thread only. One per process: the screen refreshes once for everyone.
#pragma once

#include <functional>

#include "src/base/observable.h"

class QTimer;
class QWidget;

namespace corvel::ui {

class DisplayTicker final {
 public:
  static DisplayTicker& shared();

  // `beat` runs on every frame while the subscription lives.
  [[nodiscard]] base::Subscription subscribe(std::function<void()> beat);
  // Milliseconds between beats (the primary screen's refresh, 60 Hz without one).
  int interval() const;
  bool isRunning() const;
  // Runs one beat now (tests step the meters without waiting for the timer).
  void beat();

 private:
  DisplayTicker();
  void startIfNeeded();

  base::ObserverList listeners_;
  QTimer* timer_ = nullptr;
};

// Runs `beat` on every display beat while `widget` is shown (and once as it
// comes on screen); the widget owns the arrangement.
void beatWhileShown(QWidget* widget, std::function<void()> beat);

}  // namespace corvel::ui
