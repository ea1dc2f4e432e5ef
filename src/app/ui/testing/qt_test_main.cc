// The widget tests' main: one QApplication for the whole binary, on the
// offscreen platform unless the environment names another, with the light
// appearance and the settings of a private folder.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "src/app/ui/theme.h"

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Widget tests never wait on the desktop's accessibility bus.
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0", 1);
  QApplication app(argc, argv);
  corvel::ui::Theme::setDark(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
