#include "src/app/ui/folder_panel.h"

#include <algorithm>
#include <vector>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace corvel::ui {

FolderPanel::FolderPanel(const FolderQuestion& question, QWidget* parent) : QFileDialog(parent) {
  setAccessibleName("Folder panel");
  setWindowTitle(question.prompt);
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::Directory);
  setOption(QFileDialog::ShowDirsOnly, true);
  setOption(QFileDialog::ReadOnly, !question.canCreateFolders);
  setAcceptMode(QFileDialog::AcceptOpen);
  setLabelText(QFileDialog::Accept, question.prompt);
  if (!question.directory.isEmpty()) setDirectory(question.directory);

  // Qt's own panel lays itself out in a grid: its rows move down one to
  // make room for the message on top, and the name goes under them.
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (grid == nullptr) return;
  struct Placed {
    QLayoutItem* item;
    int row, column, rows, columns;
  };
  std::vector<Placed> placed;
  for (int i = grid->count() - 1; i >= 0; --i) {
    Placed p{nullptr, 0, 0, 0, 0};
    grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
    p.item = grid->takeAt(i);
    placed.push_back(p);
  }
  int columns = 1;
  int rows = 0;
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    grid->addItem(it->item, it->row + 1, it->column, it->rows, it->columns);
    columns = std::max(columns, it->column + it->columns);
    rows = std::max(rows, it->row + 1 + it->rows);
  }
  message_ = new QLabel(question.message, this);
  message_->setWordWrap(true);
  message_->setAccessibleName(question.message);
  grid->addWidget(message_, 0, 0, 1, columns);
  if (question.nameLabel) {
    auto* label = new QLabel(*question.nameLabel, this);
    name_ = new QLineEdit(question.name, this);
    name_->setAccessibleName(*question.nameLabel);
    label->setBuddy(name_);
    grid->addWidget(label, rows, 0);
    grid->addWidget(name_, rows, 1, 1, std::max(1, columns - 1));
  }
}

QString FolderPanel::folder() const {
  const auto files = selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

QString FolderPanel::name() const { return name_ != nullptr ? name_->text() : QString(); }

}  // namespace corvel::ui
