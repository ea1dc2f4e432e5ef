// The popover in which one mixer strip is set up: the person's name, the
// interface channel of their microphone, muting, their photo (chosen in a
// file dialog), their camera (through the arrange-cameras sheet) and the
// colour of their name. Every control acts on the model at once; the name is
// a draft committed on Return and, when changed, when the popover closes.
//
// Main thread only.
#pragma once

#include <vector>

#include <QFrame>

#include "src/base/observable.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace corvel::ui {

class ControlsViewModel;
class Tag;
class ThemedLabel;

class StripMenu final : public QFrame {
 public:
  StripMenu(ControlsViewModel& model, int index, QWidget* parent = nullptr);

  int index() const { return index_; }
  QLineEdit* nameField() const { return name_; }
  QComboBox* channelPicker() const { return channel_; }
  QCheckBox* muteToggle() const { return mute_; }
  QPushButton* changePicture() const { return change_; }
  QPushButton* removePicture() const { return remove_; }
  QPushButton* cameraButton() const { return camera_; }
  std::vector<QPushButton*> swatches() const { return swatches_; }
  // The open file dialog of "Change Picture…", while it is open.
  QFileDialog* photoChooser() const { return chooser_; }
  // "Choose a photo of " and the stored label, or "the person on this mic".
  QString chooserMessage() const;
  void refresh();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void choosePhoto();
  void commitName(bool onlyWhenChanged);

  ControlsViewModel& model_;
  int index_;
  QHBoxLayout* header_ = nullptr;
  Tag* tag_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* channel_ = nullptr;
  QCheckBox* mute_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* camera_ = nullptr;
  std::vector<QPushButton*> swatches_;
  QFileDialog* chooser_ = nullptr;
  bool filling_ = false;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
