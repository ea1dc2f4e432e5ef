// The cover over the main window's columns while the cameras are lined up:
// the whole incoming multiview, with each channel strip's camera region
// outlined and labelled, red until that camera has been lined up and green
// with a check mark once it has, a running clock, an instruction and a Stop
// button. It keeps no state; everything comes from the model. Main thread only.
#pragma once

#include <QWidget>

#include "src/app/ui/views/tile_view.h"
#include "src/app/ui/views/views_model.h"

class QLabel;
class QPushButton;
class QTimer;

namespace corvel::ui {

class LineUpMultiview final : public QWidget {
 public:
  explicit LineUpMultiview(ViewsModel& model, QWidget* parent = nullptr);

  QLabel* clockText() const { return clock_; }
  QPushButton* stopButton() const { return stop_; }
  TileView* tile() const { return tile_; }
  // Where the picture sits, and the boxes drawn over it (in this widget's coordinates).
  QRect pictureRect() const;
  struct Box {
    int strip;
    QRectF rect;
    bool synced;
    QString label;
    double markSize;  // the centre check's size; 0 when not synced
  };
  std::vector<Box> boxes() const;
  // The clock as it reads at a date.
  void tickClock(base::Date at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutPicture();

  ViewsModel& model_;
  QWidget* picture_ = nullptr;
  TileView* tile_ = nullptr;
  QWidget* boxes_ = nullptr;
  QLabel* clock_ = nullptr;
  QPushButton* stop_ = nullptr;
  QTimer* timer_ = nullptr;
  std::vector<base::Subscription> subs_;
};

}  // namespace corvel::ui
