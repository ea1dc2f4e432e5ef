// The 70-point strip along the bottom of the main window. While a recording
// runs it is a recording clock: a red light, the elapsed time and a ruler at
// least 63 minutes wide with a marked one-hour line, beyond which the time
// and the track turn red. Otherwise it is the playback transport: play and
// pause, the speed menu, position and duration, and a track to scrub. Both
// faces carry the session's marks (cuts, takes, notes, citations), each with
// a tooltip; takes, notes and citations jump to their moment when clicked.
//
// The bar keeps only the hover time; everything else is read from the model
// at each paint. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "src/app/ui/views/views_model.h"
#include "src/core/export/timeline_scale.h"

class QPushButton;
class QToolButton;
class QLabel;

namespace corvel::ui {

class TimelineTrack;

class TimelineBar final : public QWidget {
 public:
  explicit TimelineBar(ViewsModel& model, QWidget* parent = nullptr);

  TimelineTrack* track() const { return track_; }
  QPushButton* playButton() const { return play_; }
  QToolButton* speedMenu() const { return speed_; }
  QString timeText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void bindSession();

  ViewsModel& model_;
  QPushButton* play_ = nullptr;
  QWidget* light_ = nullptr;
  QToolButton* speed_ = nullptr;
  QLabel* position_ = nullptr;
  QLabel* slash_ = nullptr;
  QLabel* total_ = nullptr;
  TimelineTrack* track_ = nullptr;
  std::vector<base::Subscription> subs_;
  std::vector<base::Subscription> sessionSubs_;
};

// The track area: ruler, progress, marks, playhead and the hover label.
class TimelineTrack final : public QWidget {
 public:
  // One mark as drawn, with its tooltip and click.
  struct Mark {
    enum class Kind { cut, take, note, citation } kind;
    QRectF rect;
    QColor fill;
    std::string tooltip;
    std::function<void()> click;
  };

  explicit TimelineTrack(ViewsModel& model, QWidget* parent = nullptr);

  // The axis and the mapping from time to points for the current width.
  core::TimelineScale scale() const;
  double x(double seconds) const;
  // Time under a point; none when the track has no width or the axis no span.
  std::optional<double> timeAt(double x) const;
  std::vector<Mark> marks() const;
  std::optional<double> hover() const { return hover_; }
  // The timecode suffix of a time (" · TC 00:00:10:00"), empty without a timecode.
  std::string timecodeSuffix(double seconds) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool live() const;
  double total() const;
  double position() const;
  void scrub(double x);

  ViewsModel& model_;
  std::optional<double> hover_;
  bool dragging_ = false;
};

}  // namespace corvel::ui
