// The portrait (9:16) picture at the top of the centre column. It shows
// whichever picture fits the moment, first match wins: a streamed past
// session (with the held-picture notice when the recording machine holds
// it), the camera panel of the person speaking, a viewer's live video, the
// recording machine's live preview, the opened session's reference video,
// or only its ground colour. During playback retaken passages show without
// colour and cut passages under a red tint. Dragging sideways on the live
// preview or on a camera panel reframes it.
//
// Main thread only; every picture goes through one TileView.
#pragma once

#include <optional>

#include <QWidget>

#include "src/app/ui/views/tile_view.h"
#include "src/app/ui/views/views_model.h"

class QLabel;

namespace corvel::ui {

class VideoArea final : public QWidget {
 public:
  enum class Picture { none, pastStream, panel, viewerLive, livePreview, player };

  explicit VideoArea(ViewsModel& model, QWidget* parent = nullptr);

  Picture picture() const { return picture_; }
  TileView* tile() const { return tile_; }
  bool cutTintShown() const;
  bool heldNoticeShown() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 16 / 9; }
  QSize sizeHint() const override { return {276, 491}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void refresh();
  void bindSession();
  bool playheadOnCut() const;

  ViewsModel& model_;
  Picture picture_ = Picture::none;
  TileView* tile_ = nullptr;
  QWidget* tint_ = nullptr;
  QLabel* held_ = nullptr;
  std::optional<QPointF> pressAt_;
  std::optional<double> dragStart_;
  std::optional<int> dragStrip_;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

}  // namespace corvel::ui
