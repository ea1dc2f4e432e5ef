// The popcorn burst: a handful of kernels shoots out of a point, flies in
// arcs across the window, lands on the window's bottom edge with a little
// hop and fades away. Fired from the record button when a recording starts
// and from every new speaker tag in the live transcript. Decoration only:
// it changes nothing of the model, and nothing of it happens when reduce
// motion is on.
//
// Kernels are small widgets on one overlay per window that lets every mouse
// event through; each flies on one QVariantAnimation whose value drives its
// position, turn, growth, hop and fade. Main thread only.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

namespace corvel::ui::Popcorn {

// One kernel's flight, all chosen at launch (y upwards from the floor, as
// the layout describes it; the overlay flips it).
struct Flight {
  QPointF start;
  QPointF end;
  QPointF control;
  double size = 16;
  double turn = 0;      // radians over the flight
  double duration = 0;  // F: seconds from start to landing
  double total() const { return duration + 1.05; }
};

// The flight of a kernel from `start` to the floor with the given random
// draws: sideways distance `d` (signed), height `h`, size `s`, turn `r`.
Flight flight(QPointF start, double floor, double d, double h, double s, double r);

// Fires a burst from the centre of `rect`, given in `view`'s coordinates.
// Returns the number of kernels launched (0 with reduce motion or no window).
int burst(const QRectF& rect, QWidget* view, bool reduceMotion);
// Fires from the record button's place in the given window.
int burstFromRecordButton(QWidget* window, bool reduceMotion);
// The same in the active window, else the first visible one; 0 without either.
int burstFromRecordButton(bool reduceMotion);

// The overlay of a view's window, made on first use; none without a window.
QWidget* overlay(QWidget* view);

// The kernel's picture, drawn once.
const QImage& kernelImage();

// A damped spring's value at t seconds, from `from` to 1 (initial velocity 0).
double spring(double t, double from, double mass, double stiffness, double damping);

// A picture that lets every mouse event through and is drawn turned, scaled
// and faded about its centre: a kernel in flight, a tag popping in.
class Sprite final : public QWidget {
 public:
  // `drawn`: the picture's size when drawn unscaled, centred in the widget.
  Sprite(QImage picture, QSizeF drawn, QWidget* parent);
  void set(double angle, double scale, double opacity);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  QSizeF drawn_;
  double angle_ = 0;
  double scale_ = 1;
  double opacity_ = 1;
};

}  // namespace corvel::ui::Popcorn
