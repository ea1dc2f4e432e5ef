// The sheet that lists the keyboard shortcuts for recording, marking and
// reviewing: a fixed table in three groups, each key drawn as a cap. It reads
// no model and changes nothing but its own presentation; "Done" (or Return)
// closes it, and whoever shows it hears of that through onClosed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QKeySequence>

namespace corvel::ui {

struct ShortcutRow {
  std::string label;
  QKeySequence keys;
};
struct ShortcutGroup {
  std::string title;
  std::vector<ShortcutRow> rows;
};

// The table, in display order.
const std::vector<ShortcutGroup>& shortcutGroups();

class ShortcutsSheet final : public QDialog {
 public:
  explicit ShortcutsSheet(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvel::ui
