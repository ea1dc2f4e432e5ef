/*
 * Opens a MainWindow on the fixture's own settings, key store and model factory, and pumps Qt's
 * events by hand after a step, since no event loop is running. The saved mode is written before
 * the window is made. At the end the window goes first, and its deferred deletions run while the
 * settings and the vault still exist.
 */
#include "src/app/ui/testing/shell_fixture.h"

#include <QTest>

namespace corvel::ui::testing {

ShellFixture::ShellFixture(std::optional<std::string> launchMode, std::string program) {
  if (launchMode) settings.set("launchMode", *launchMode);
  ShellOptions options;
  options.settings = &settings;
  options.vault = &vault;
  options.program = std::move(program);
  options.reduceMotion = true;
  options.makeModel = [this](Role role) {
    auto made = std::make_unique<ScriptedShellModel>(role);
    // Only borrowed: the returned unique_ptr hands the ownership over, and a later model replaces
    // this pointer.
    model = made.get();
    return made;
  };
  options.relaunch = [this] { ++relaunches; };
  window = std::make_unique<MainWindow>(options);
  window->show();
  window->activateWindow();
  settle();
}

ShellFixture::~ShellFixture() {
  window.reset();
  settle();
}

void ShellFixture::settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // processEvents() leaves deferred deletions pending when no event loop runs, so they are sent
  // here for all objects.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ShellFixture::press(const QKeySequence& keys) {
  // Only the first combination of a sequence is sent.
  const QKeyCombination combination = keys[0];
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
  QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
  settle();
}

}  // namespace corvel::ui::testing
