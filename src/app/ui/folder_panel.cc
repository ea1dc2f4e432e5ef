#include "src/app/ui/folder_panel.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <vector>

namespace corvel::ui {
namespace {

// Qt's completer keeps for itself the press that closes its list of
// matches, and the release that follows goes nowhere, so with the list
// showing a click on "Make Shoot Here" would only close the list. Here the
// press closes the list and the click goes on to what it was aimed at in the
// panel, so one click does what it says.
class CompleterPressThrough final : public QObject {
 public:
  CompleterPressThrough(QWidget* popup, QWidget* panel) : QObject(popup), popup_(popup), panel_(panel) {
    // Installed after the completer's own filter, so asked first.
    popup->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != popup_ || event->type() != QEvent::MouseButtonPress) return false;
    const auto* press = static_cast<QMouseEvent*>(event);
    const QPoint global = press->globalPosition().toPoint();
    if (popup_->rect().contains(popup_->mapFromGlobal(global))) return false;  // a match picked
    const QPoint local = panel_->mapFromGlobal(global);
    QWidget* target = panel_->rect().contains(local) ? panel_->childAt(local) : nullptr;
    if (target == nullptr) return false;  // outside the panel: the completer's own way
    popup_->hide();
    QPointer<QWidget> aimed(target);
    QMouseEvent down(QEvent::MouseButtonPress, target->mapFromGlobal(global), global, press->button(), press->buttons(),
                     press->modifiers(), press->pointingDevice());
    QCoreApplication::sendEvent(target, &down);
    if (aimed != nullptr) {
      QMouseEvent up(QEvent::MouseButtonRelease, target->mapFromGlobal(global), global, press->button(),
                     press->buttons() & ~press->button(), press->modifiers(), press->pointingDevice());
      QCoreApplication::sendEvent(target, &up);
    }
    return true;
  }

 private:
  QWidget* popup_;
  QWidget* panel_;
};

}  // namespace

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
  if (auto* field = findChild<QLineEdit*>("fileNameEdit"); field != nullptr && field->completer() != nullptr) {
    new CompleterPressThrough(field->completer()->popup(), this);
  }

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
