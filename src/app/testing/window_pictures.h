// What the tests of the real main window share: pumping the model's
// main-thread work together with Qt's events, and pictures of the window as
// the screen shows it (its dialogs and popups drawn in place), light and dark,
// in the build folder's "screenshots" folder. Test binaries only; they define
// CORVEL_BINARY_DIR.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "src/app/ui/theme.h"
#include "src/base/main_thread.h"
#include "build_paths.h"

namespace corvel::app::testing {

// Pumps the model's main-thread work and Qt's events until `done()`.
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (base::MainThread::runUntil(done, std::chrono::milliseconds(20))) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
  }
  return done();
}

// The window with every visible dialog and popup of it drawn in place, the
// way the screen shows them; `extra`, a window of its own, where it stands.
inline QImage composite(QWidget& window, QWidget* extra = nullptr) {
  QImage image = window.grab().toImage();
  QPainter p(&image);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == &window || !top->isVisible()) continue;
    const bool ours = top->parentWidget() == &window || top->windowType() == Qt::Popup;
    if (!ours || top == extra) continue;
    const QPoint at = window.mapFromGlobal(top->mapToGlobal(QPoint(0, 0)));
    const QPoint place = top->windowType() == Qt::Popup ? at : QPoint((window.width() - top->width()) / 2, 80);
    p.drawPixmap(place, top->grab());
  }
  if (extra != nullptr) p.drawPixmap(window.mapFromGlobal(extra->mapToGlobal(QPoint(0, 0))), extra->grab());
  return image;
}

// "<name>-light.png" and "<name>-dark.png" of the window as composite() draws it.
inline void saveShots(QWidget& window, const std::string& name, QWidget* extra = nullptr) {
  const auto folder = std::filesystem::path(CORVEL_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  for (const bool dark : {false, true}) {
    ui::Theme::setDark(dark);
    QCoreApplication::processEvents();
    const auto file = folder / (name + (dark ? "-dark.png" : "-light.png"));
    EXPECT_TRUE(composite(window, extra).save(QString::fromStdString(file.string()), "PNG")) << file;
  }
  ui::Theme::setDark(false);
  QCoreApplication::processEvents();
}

}  // namespace corvel::app::testing
