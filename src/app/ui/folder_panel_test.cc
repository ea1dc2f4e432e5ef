// The folder panel as the operator answers it: a path typed into its field
// while the path completer offers matches, then one click on the accept
// button. The click arrives through the window, as the window system
// delivers it (to the open completer first); under X it runs in its own
// ctest entry on a virtual display.
#include "src/app/ui/folder_panel.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <memory>

namespace corvel::ui {
namespace folder_panel_test {

QPushButton* visibleButton(const QWidget& root, const QString& title) {
  for (auto* b : root.findChildren<QPushButton*>()) {
    if (b->text() == title && b->isVisible()) return b;
  }
  return nullptr;
}

// The panel on a folder with two shoots in it, its field holding `typed`
// and the completer's list of matches on screen.
struct TypedPanel {
  explicit TypedPanel(const QString& tail) {
    EXPECT_TRUE(root.isValid());
    for (const char* made : {"Shoots/Pilot", "Shoots/Pier"}) EXPECT_TRUE(QDir(root.path()).mkpath(made));
    typed = root.path() + tail;
    FolderQuestion question;
    question.prompt = "Make Shoot Here";
    question.message = "Where should today's files go?";
    question.directory = root.path();
    question.canCreateFolders = true;
    question.nameLabel = "Shoot name:";
    question.name = "Pilot";
    panel = std::make_unique<FolderPanel>(question);
    panel->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    panel->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    field = panel->findChild<QLineEdit*>("fileNameEdit");
    if (field == nullptr || field->completer() == nullptr) return;
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, typed);
    shown = QTest::qWaitFor([&] { return field->completer()->popup()->isVisible(); }, 10000);
  }

  QTemporaryDir root;
  QString typed;
  std::unique_ptr<FolderPanel> panel;
  QLineEdit* field = nullptr;
  bool shown = false;
};

TEST(FolderPanel, OneClickOnTheAcceptButtonTakesTheTypedPathWhileTheCompleterShows) {
  TypedPanel t("/Shoots/");
  ASSERT_NE(t.field, nullptr);
  ASSERT_EQ(t.field->text(), t.typed);
  ASSERT_TRUE(t.shown) << "the completer offers the typed folder's folders";
  auto& panel = *t.panel;
  auto* accept = visibleButton(panel, "Make Shoot Here");
  ASSERT_NE(accept, nullptr);
  ASSERT_TRUE(accept->isEnabled());
  QTest::mouseClick(panel.windowHandle(), Qt::LeftButton, {}, accept->mapTo(&panel, accept->rect().center()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, 5000)) << "one click answers the panel";
  EXPECT_EQ(panel.result(), QDialog::Accepted);
  EXPECT_EQ(QDir(panel.folder()).canonicalPath(), QDir(t.typed).canonicalPath());
  EXPECT_EQ(panel.name(), "Pilot");
}

// A click inside the list still picks a match, and leaves the panel open.
TEST(FolderPanel, AClickOnAMatchStillPicksIt) {
  TypedPanel t("/Shoots/Pie");
  ASSERT_NE(t.field, nullptr);
  ASSERT_TRUE(t.shown);
  auto* list = t.field->completer()->popup();
  const QModelIndex first = list->model()->index(0, 0);
  ASSERT_TRUE(first.isValid());
  const QPoint at = list->viewport()->mapTo(list, list->visualRect(first).center());
  QTest::mouseClick(list->windowHandle(), Qt::LeftButton, {}, at);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 5000));
  // The dialog writes a match inside its folder relative to it.
  const QString picked = QDir(t.panel->directory().absolutePath()).absoluteFilePath(t.field->text());
  EXPECT_EQ(QDir(picked).canonicalPath(), QDir(t.root.path() + "/Shoots/Pier").canonicalPath()) << picked.toStdString();
  EXPECT_TRUE(t.panel->isVisible());
}

}  // namespace folder_panel_test
}  // namespace corvel::ui
