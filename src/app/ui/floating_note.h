// A short message that appears just above a screen point (the pointer),
// drifts 54 points upwards over 2 s, fades during its last 0.8 s and goes
// away by itself: the application's feedback for quick actions that need no
// answer. A note is a frameless tool window that never takes the focus and
// lets clicks through to whatever lies below; each call makes its own note,
// which nothing can end early.
//
// Main thread only. Every note on screen is kept in showing() until it ends.
#pragma once

#include <set>
#include <string>

#include <QPoint>

class QWidget;

namespace corvel::ui {

class FloatingNote final {
 public:
  FloatingNote() = delete;

  static constexpr int riseMs = 2000;
  static constexpr int fadeDelayMs = 1200;
  static constexpr int fadeMs = 800;
  static constexpr int rise = 54;
  static constexpr int gap = 8;

  // `point` in global screen coordinates.
  static void show(const std::string& text, QPoint point);
  // Shows at the pointer's current position.
  static void showAtPointer(const std::string& text);
  static const std::set<QWidget*>& showing();
};

}  // namespace corvel::ui
