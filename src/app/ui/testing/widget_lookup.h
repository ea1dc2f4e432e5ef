// Finding widgets and actions the way the tests (and screen readers) do: by
// their accessible names and titles.
#pragma once

#include <filesystem>
#include <string>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace corvel::ui::testing {

// The first widget of type T under `root` (root included) with the accessible name.
template <class T = QWidget>
T* byName(QWidget* root, const QString& name) {
  if (auto* self = qobject_cast<T*>(root); self && root->accessibleName() == name) return self;
  for (T* w : root->findChildren<T*>()) {
    if (w->accessibleName() == name) return w;
  }
  return nullptr;
}

// The first descendant of `root` that is a T. Our view classes carry no
// Q_OBJECT, so Qt's findChild<T*> would take any widget of their Qt base.
template <class T>
T* findView(QObject* root) {
  for (QObject* child : root->findChildren<QObject*>())
    if (auto* view = dynamic_cast<T*>(child)) return view;
  return nullptr;
}

// A top-level menu of the bar by its title; none when absent or hidden.
QMenu* menu(QMenuBar* bar, const QString& title);
// An action of a menu (or its submenus) by its text as shown now.
QAction* item(QMenu* menu, const QString& text);
// The texts of a menu's items in order, separators as "-".
QStringList texts(QMenu* menu);

// A fresh folder under the build tree for one test, removed when it ends.
class ScratchFolder final {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace corvel::ui::testing
