// The notes views in the shell: the main window puts them into its places
// for the notes and the citations, and the settings window keeps the key
// through the real key store.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "src/app/ui/main_window.h"
#include "src/app/ui/notes/citations_panel.h"
#include "src/app/ui/notes/growing_text_field.h"
#include "src/app/ui/notes/notes_panel.h"
#include "src/app/ui/notes/secret_key_vault.h"
#include "src/app/ui/notes/testing/scripted_notes_model.h"
#include "src/app/ui/settings_view.h"
#include "src/app/ui/testing/scripted_shell_model.h"
#include "src/app/ui/testing/widget_lookup.h"
#include "src/base/settings_store.h"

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
  platform::MemorySecretStore store;
  app::APIKeyStore keys(store);
  SecretKeyVault vault(keys);
  testing::ScriptedShellModel model;
  SettingsView view(model, vault);
  view.show();
  auto* field = byName<QLineEdit>(&view, "Claude API key");
  auto* save = byName<QPushButton>(&view, "Save");
  ASSERT_TRUE(field && save);
  field->setText("  sk-ant-first \n");
  save->click();
  EXPECT_EQ(keys.load(), "sk-ant-first");
  store.failNextWrite();
  field->setText("sk-ant-second");
  save->click();
  EXPECT_EQ(view.message(), "Couldn't save to the keyring.");
  EXPECT_EQ(keys.load(), "sk-ant-first");
  auto* remove = byName<QPushButton>(&view, "Remove Key");
  ASSERT_NE(remove, nullptr);
  remove->click();
  EXPECT_FALSE(keys.exists());
}

}  // namespace
}  // namespace corvel::ui
