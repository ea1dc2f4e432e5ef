// The notes views in the shell: the main window puts them into its places
// for the notes and the citations, and the settings window keeps the key
// through the real key store.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/notes/api_key_store.h"
#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/notes/secret_key_vault.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"
#include "src/app/ui/settings_view.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/main_thread.h"
#include "src/base/settings_store.h"
#include "src/platform/keychain/secret_store.h"

namespace corvel::ui {
namespace {

using testing::byName;

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ShellPlacementTest, TheWindowShowsTheNotesAndCitationsPanelsOverTheSessionShown) {
  testing::ScratchFolder folder;
  base::SettingsStore settings(folder.path() / "settings.json");
  settings.set("launchMode", "cast");
  testing::ScriptedShellModel* shell = nullptr;
  testing::ScriptedNotesModel* notes = nullptr;
  ShellOptions options;
  options.settings = &settings;
  options.reduceMotion = true;
  options.makeModel = [&](Role role) {
    auto made = std::make_unique<testing::ScriptedShellModel>(role);
    shell = made.get();
    return made;
  };
  options.makePanels = [&](ShellModel& model) {
    auto made = std::make_shared<testing::ScriptedNotesModel>(model.role());
    made->sessionValue.set(model.session().get());
    notes = made.get();
    return ContentPanels{new NotesPanel(*made), new CitationsPanel(*made), made};
  };
  auto window = std::make_unique<MainWindow>(options);
  window->show();
  settle();
  ASSERT_NE(notes, nullptr);
  NotesPanel* notesPanel = nullptr;
  CitationsPanel* citations = nullptr;
  for (auto* w : window->findChildren<QWidget*>()) {
    if (auto* n = dynamic_cast<NotesPanel*>(w)) notesPanel = n;
    if (auto* c = dynamic_cast<CitationsPanel*>(w)) citations = c;
  }
  ASSERT_NE(notesPanel, nullptr);
  ASSERT_NE(citations, nullptr);
  EXPECT_EQ(notes->sessionValue.get(), shell->session().get());

  QTest::keyClicks(notesPanel->field(), "source");
  QTest::keyClick(notesPanel->field(), Qt::Key_Return);
  EXPECT_EQ(shell->session().get()->notes()->size(), 1u);
  // The window goes before its models; the rows' last words must find them.
  window.reset();
  settle();
}

TEST(ShellPlacementTest, SettingsSaveTheKeyInTheSecretStoreInPlaceOfTheOldOne) {
  auto made = std::make_unique<platform::MemorySecretStore>();
  platform::MemorySecretStore& store = *made;
  platform::DeferredSecretStore secrets(
      [&made]() -> std::unique_ptr<platform::SecretStore> { return std::move(made); });
  app::APIKeyStore keys(secrets);
  SecretKeyVault vault(secrets);
  testing::ScriptedShellModel model;
  SettingsView view(model, vault);
  view.show();
  auto* field = byName<QLineEdit>(&view, "Claude API key");
  auto* save = byName<QPushButton>(&view, "Save");
  ASSERT_TRUE(field && save);
  const auto answered = [&] {
    return base::MainThread::runUntil([&] { return view.message().has_value(); }, std::chrono::seconds(30));
  };
  field->setText("  sk-ant-first \n");
  save->click();
  ASSERT_TRUE(answered());
  EXPECT_EQ(view.message(), "Saved until Corvel quits.");
  EXPECT_EQ(keys.load(), "sk-ant-first");
  store.failNextWrite();
  field->setText("sk-ant-second");
  save->click();
  // A new attempt clears the last answer first: wait for this one's.
  ASSERT_TRUE(base::MainThread::runUntil(
      [&] { return view.message().has_value() && view.message() != "Saved until Corvel quits."; },
      std::chrono::seconds(30)));
  EXPECT_EQ(view.message(), "Couldn't save the key: the store refused the write.");
  EXPECT_EQ(keys.load(), "sk-ant-first");
  auto* remove = byName<QPushButton>(&view, "Remove Key");
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_TRUE(base::MainThread::runUntil([&] { return view.message() == "Removed."; }, std::chrono::seconds(30)));
  EXPECT_FALSE(keys.exists());
}

// A search for the store that fails leaves nowhere to keep the key: the
// window says so and why, instead of "saved" for a key gone at exit.
TEST(ShellPlacementTest, SettingsSayWhyAKeyWasNotSavedWhenNoStoreWasFound) {
  platform::DeferredSecretStore secrets(
      []() -> std::unique_ptr<platform::SecretStore> { throw std::runtime_error("the session bus went away"); });
  SecretKeyVault vault(secrets);
  testing::ScriptedShellModel model;
  SettingsView view(model, vault);
  view.show();
  byName<QLineEdit>(&view, "Claude API key")->setText("sk-ant-lost");
  byName<QPushButton>(&view, "Save")->click();
  ASSERT_TRUE(base::MainThread::runUntil([&] { return view.message().has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(view.message(), "Couldn't save the key: the session bus went away.");
  EXPECT_EQ(byName<QLineEdit>(&view, "Claude API key")->text(), "sk-ant-lost");
  bool saysWhy = false;
  for (auto* label : view.findChildren<QLabel*>())
    saysWhy |= label->text().endsWith("It can't be stored on this computer now: the session bus went away.");
  EXPECT_TRUE(saysWhy);
}

}  // namespace
}  // namespace corvel::ui
