// The settings window over the real secret store while the desktop's keyring
// misbehaves, each on a private session bus with a stand-in Secret Service:
// one that never answers must not hold the window (it keeps answering input
// and says the keyring is being checked or the key saved), and one that
// refuses leaves the key in the private file, with the window saying so.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/app/app_shell_model.h"
#include "src/app/app_views_install.h"
#include "src/app/notes/api_key_store.h"
#include "src/app/testing/app_test_support.h"
#include "src/app/testing/window_pictures.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/secret_key_vault.h"
#include "src/app/ui/settings_view.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/platform/keychain/secret_store.h"
#include "src/platform/keychain/testing/misbehaving_keyring.h"

namespace corvel::app {
namespace {

using platform::testing::KeyringFault;
using testing::pumpUntil;

// The main window over the real model with the key kept the way the
// program keeps it: the secret store found on a thread of its own.
struct KeyringWindow {
  testing::AppHarness harness;
  std::filesystem::path privateFile;
  std::unique_ptr<platform::DeferredSecretStore> secrets;
  std::unique_ptr<ui::SecretKeyVault> vault;
  AppShellModel* shell = nullptr;
  std::unique_ptr<ui::MainWindow> window;

  KeyringWindow() {
    // Where the store keeps the key when no keyring takes it.
    ::setenv("XDG_DATA_HOME", (harness.folder.path / "data").c_str(), 1);
    privateFile = platform::FileSecretStore::defaultFile();
    secrets = std::make_unique<platform::DeferredSecretStore>();
    vault = std::make_unique<ui::SecretKeyVault>(*secrets);
    harness.settings.set("launchMode", std::string("cast"));
    ui::ShellOptions options;
    options.settings = &harness.settings;
    options.vault = vault.get();
    options.reduceMotion = true;
    options.makeModel = [this](ui::Role role) {
      auto made = std::make_unique<AppShellModel>(role, harness.options());
      shell = made.get();
      return made;
    };
    installModelViews(options);
    window = std::make_unique<ui::MainWindow>(options);
    window->resize(1500, 900);
    window->show();
  }
  ~KeyringWindow() {
    window.reset();
    base::MainThread::runPending();
    QCoreApplication::processEvents();
  }
  bool launched() {
    return shell != nullptr && pumpUntil([&] { return shell->model().launchFinished(); });
  }
  QWidget* settings() { return window->settingsWindow(); }
  ui::SettingsView* settingsView() { return ui::testing::findView<ui::SettingsView>(settings()); }
  QLineEdit* keyField() { return ui::testing::byName<QLineEdit>(settings(), "Claude API key"); }
  QPushButton* saveButton() { return ui::testing::byName<QPushButton>(settings(), "Save"); }
  // The key section's text that says where the key is kept.
  QString whereKept() {
    for (auto* label : settings()->findChildren<QLabel*>())
      if (label->text().startsWith("Used when you type")) return label->text();
    return {};
  }
  bool shows(const QString& text) {
    for (auto* label : settings()->findChildren<QLabel*>())
      if (label->isVisible() && label->text() == text) return true;
    return false;
  }
};

// How the main thread fared: each action the test performs on it that
// reaches the keyring, timed as a whole, and a timer that should fire every
// few milliseconds, counted, to show the event loop kept running throughout.
class StallMeter {
 public:
  static constexpr int beatMs = 5;
  StallMeter() {
    beat_.setInterval(beatMs);
    QObject::connect(&beat_, &QTimer::timeout, [this] { ++beats_; });
    clock_.start();
    beat_.start();
  }
  void act(const std::function<void()>& action) {
    QElapsedTimer took;
    took.start();
    action();
    worstAction_ = std::max(worstAction_, took.nsecsElapsed() / 1e6);
  }
  double worstActionMs() const { return worstAction_; }
  // The beats that came, against those the time passed would have brought.
  int beats() const { return beats_; }
  int beatsDue() const { return static_cast<int>(clock_.elapsed() / beatMs); }

 private:
  QTimer beat_;
  QElapsedTimer clock_;
  int beats_ = 0;
  double worstAction_ = 0;
};

TEST(KeyringWindow, AKeyringThatNeverAnswersNeverHoldsTheWindow) {
  if (platform::testing::useMisbehavingKeyring(KeyringFault::silent).empty()) {
    GTEST_SKIP() << "needs the package dbus: a private session bus could not start here";
  }
  KeyringWindow w;
  ASSERT_TRUE(w.launched());
  QWidget* settings = w.settings();  // made before measuring: what is measured is the keyring's doing
  pumpUntil([] { return false; }, 0.3);

  StallMeter meter;
  meter.act([&] { settings->show(); });
  pumpUntil([] { return false; }, 0.5);
  EXPECT_TRUE(w.shows(ui::keyCheckingText));
  // The keyring has not said anything yet, and may never: the page claims no
  // place for the key (this one ends in the private file once the search gives up).
  EXPECT_FALSE(w.whereKept().contains("keyring")) << w.whereKept().toStdString();
  EXPECT_FALSE(w.whereKept().contains("stored")) << w.whereKept().toStdString();
  meter.act([&] { w.settingsView()->appear(); });
  w.keyField()->setText("sk-ant-typed");
  ASSERT_TRUE(w.saveButton()->isEnabled());
  meter.act([&] { w.saveButton()->click(); });
  pumpUntil([] { return false; }, 1.0);
  EXPECT_TRUE(w.shows(ui::keySavingText));
  // Nothing is claimed while the keyring keeps quiet.
  EXPECT_EQ(w.settingsView()->message(), std::nullopt);
  EXPECT_LT(meter.worstActionMs(), 100);
  // A loop held by the keyring misses nearly every beat; a busy machine only some.
  EXPECT_GE(meter.beats(), meter.beatsDue() / 10) << meter.beatsDue() << " beats were due";
}

TEST(KeyringWindow, AKeyringThatRefusesLeavesTheKeyInThePrivateFileAndSaysWhich) {
  if (platform::testing::useMisbehavingKeyring(KeyringFault::refusing).empty()) {
    GTEST_SKIP() << "needs the package dbus: a private session bus could not start here";
  }
  KeyringWindow w;
  ASSERT_TRUE(w.launched());
  w.settings()->show();
  const QString file = QString::fromStdString(w.privateFile.string());
  ASSERT_TRUE(pumpUntil([&] { return w.whereKept().contains(file); }, 30)) << w.whereKept().toStdString();
  EXPECT_FALSE(w.whereKept().contains("keyring")) << w.whereKept().toStdString();

  w.keyField()->setText(" sk-ant-kept\n");
  w.saveButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return w.settingsView()->message().has_value(); }, 30));
  EXPECT_EQ(w.settingsView()->message(), "Saved in the private file " + w.privateFile.string() + ".");
  // The key outlives the run.
  platform::FileSecretStore again(w.privateFile);
  EXPECT_EQ(again.read({std::string(APIKeyStore::service), std::string(APIKeyStore::account)}), "sk-ant-kept");
}

// Cancelling the desktop's prompt for a new keyring leaves the keyring with
// nowhere to keep the key, and the daemon says so by naming a D-Bus object
// path. The window says why in words, and nothing on it names D-Bus.
TEST(KeyringWindow, AKeyringWithNowhereToKeepTheKeySaysWhyInWords) {
  if (platform::testing::useMisbehavingKeyring(KeyringFault::noKeyring).empty()) {
    GTEST_SKIP() << "needs the package dbus: a private session bus could not start here";
  }
  KeyringWindow w;
  ASSERT_TRUE(w.launched());
  w.settings()->show();
  ASSERT_TRUE(pumpUntil([&] { return w.whereKept().contains("keyring"); }, 30)) << w.whereKept().toStdString();
  w.keyField()->setText("sk-ant-nowhere");
  w.saveButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return w.settingsView()->message().has_value(); }, 30));
  EXPECT_EQ(w.settingsView()->message(), "Couldn't save to the keyring: no keyring was made to keep it in.");
  EXPECT_EQ(w.keyField()->text(), "sk-ant-nowhere") << "the typed key stays to try again";
  for (auto* label : w.settings()->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    for (const char* dbus : {"/org/freedesktop", "GDBus", "DBus.Error", "object path", "Object does not exist"}) {
      EXPECT_FALSE(label->text().contains(dbus)) << label->text().toStdString();
    }
  }
  testing::saveShots(*w.settings(), "settings-keyring-nowhere");
}

}  // namespace
}  // namespace corvel::app
