// The folder question as one panel: the folder browser with its accept
// button named for what it does ("Make Shoot Here"), the question's message
// above it, and, when the question has one, a name field below it ("Shoot
// name:"), so a newcomer reads what is asked and answers it in one place.
//
// Main thread; a Qt dialog (the desktop's own file chooser cannot carry the
// message and the field, so this is Qt's).
#pragma once

#include <optional>

#include <QFileDialog>

class QLabel;
class QLineEdit;

namespace corvel::ui {

struct FolderQuestion {
  QString prompt;   // the accept button
  QString message;  // what is asked, above the browser
  QString directory;
  bool canCreateFolders = false;
  std::optional<QString> nameLabel;  // a name field under the browser
  QString name;                      // its first text
};

class FolderPanel final : public QFileDialog {
 public:
  explicit FolderPanel(const FolderQuestion& question, QWidget* parent = nullptr);

  QLabel* messageLabel() const { return message_; }
  // None when the question asks no name.
  QLineEdit* nameField() const { return name_; }
  // The folder chosen (empty before an accept).
  QString folder() const;
  QString name() const;

 private:
  QLabel* message_ = nullptr;
  QLineEdit* name_ = nullptr;
};

}  // namespace corvel::ui
