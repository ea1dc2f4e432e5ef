// The pointer of a real X server, moved and clicked the way a person does
// (xdotool, so the server delivers every event as a desktop does), for the
// window tests that run under xvfb-run; elsewhere the same click is sent
// through QTest. Test binaries only.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace corvel::app::testing {

inline bool onX() { return QGuiApplication::platformName() == "xcb"; }

// Runs xdotool with the arguments; true when it did what it was asked.
inline bool xdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts the pointer over a point of the widget.
inline bool pointAt(QWidget* widget, QPoint at) {
  const QPoint global = widget->mapToGlobal(at);
  return xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())});
}

// A left click at a point of the widget (its middle by default).
inline void clickWithPointer(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
  const QPoint point = at.value_or(widget->rect().center());
  if (!onX()) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
    return;
  }
  pointAt(widget, point);
  QCoreApplication::processEvents();
  xdotool({"click", "1"});
}

}  // namespace corvel::app::testing
