// One channel strip of the mixer: the person's camera tile (grey, reframed by
// dragging sideways) or their photo, with a level bar, their speaker tag, a
// badge once their camera is lined up, and the round settings button that
// opens the strip menu. While they speak during a recording the strip is
// framed (and glows, drawn by the row) in deep sage; a gold frame marks an
// open menu. A photo file dropped on the strip becomes its photo.
//
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QVariantAnimation>
#include <QWidget>

#include "src/base/observable.h"

class QAbstractButton;
class QUrl;

namespace corvel::ui {

class CameraPicture;
class ControlsViewModel;
class StripMenu;
class StripMeter;
class StripPhoto;
class Tag;

class StripView final : public QWidget {
 public:
  StripView(ControlsViewModel& model, int index, QWidget* parent = nullptr);
  ~StripView() override;

  int index() const { return index_; }
  bool isSpeaking() const;
  // How far the speaking frame and glow are drawn, 0...1 (eased over 0.15 s as speaking changes).
  double speakingAmount() const { return speakingAmount_; }
  bool showsTile() const;
  bool showsLineUpBadge() const;
  bool showingMenu() const { return menu_ != nullptr; }
  StripMenu* menu() const { return menu_; }
  QAbstractButton* menuButton() const { return menuButton_; }
  StripMeter* meter() const { return meter_; }
  StripPhoto* photo() const { return photo_; }
  CameraPicture* tile() const { return tile_; }
  Tag* tag() const { return tag_; }
  double tagOpacity() const;
  void toggleMenu();
  // A reframing drag's horizontal translation, on each change, and its end.
  void reframe(double dx);
  void endReframe() { dragStart_.reset(); }
  // Files dropped on the strip: the first becomes its photo; none is refused.
  bool dropFiles(const QList<QUrl>& urls);
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void bindSession();
  void relayout();

  ControlsViewModel& model_;
  int index_;
  CameraPicture* tile_ = nullptr;
  QWidget* shade_ = nullptr;
  StripPhoto* photo_ = nullptr;
  StripMeter* meter_ = nullptr;
  Tag* tag_ = nullptr;
  QWidget* badge_ = nullptr;
  QAbstractButton* menuButton_ = nullptr;
  QWidget* frame_ = nullptr;
  StripMenu* menu_ = nullptr;
  std::optional<double> dragStart_;
  bool wasSpeaking_ = false;
  double speakingAmount_ = 0;
  QVariantAnimation ease_;
  std::optional<double> pressX_;
  std::string photoPath_;
  std::string tagKey_;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

}  // namespace corvel::ui
