/*
 * Searches live Qt menus by exact text, and makes and removes a test's scratch folder. A menu is
 * told it is about to show before its items are read, because it may fill or relabel itself only
 * then; looking into a menu therefore runs its handlers.
 */
#include "src/app/ui/testing/widget_lookup.h"

#include <random>

namespace corvel::ui::testing {

QMenu* menu(QMenuBar* bar, const QString& title) {
  for (QAction* a : bar->actions()) {
    if (a->text() == title && a->menu() != nullptr && a->isVisible()) return a->menu();
  }
  return nullptr;
}

QAction* item(QMenu* menu, const QString& text) {
  if (menu == nullptr) return nullptr;
  emit menu->aboutToShow();
  for (QAction* a : menu->actions()) {
    if (a->text() == text) return a;
    if (a->menu() != nullptr) {
      // Depth first: a submenu is signalled and searched before the next sibling, and the first
      // match wins.
      if (QAction* inner = item(a->menu(), text)) return inner;
    }
  }
  return nullptr;
}

QStringList texts(QMenu* menu) {
  QStringList out;
  if (menu == nullptr) return out;
  emit menu->aboutToShow();
  for (QAction* a : menu->actions()) {
    if (!a->isVisible()) continue;
    out << (a->isSeparator() && a->text().isEmpty() ? QString("-") : a->text());
  }
  return out;
}

ScratchFolder::ScratchFolder() {
  std::random_device random;
  // The process id and a random number keep test processes running side by side out of each
  // other's folders.
  path_ = std::filesystem::temp_directory_path() / ("corvel-ui-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // With an error_code a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvel::ui::testing
